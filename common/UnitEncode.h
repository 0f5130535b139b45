// The codec family: numbered forms between bytes and 8-bit text. The number travels between units
// and in request documents as a plain integer; documents name a form by word (ConvertByName).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/UnitEncodeError.h"

namespace qv {

enum TEncodeType : int {
  etAuto = 0,
  etQvn64 = 1,
  etHexBin = 2,
  etXml = 3,
  etZip = 4,
  etZhb = 5,
  etHexBin2 = 6,
  etBase64 = 7,
  etMime64 = 8,
  etZBase64 = 9,
  etZm = 10,
  etZ113hb = 11,
  etHex = 12,
  etAsn1 = 13,
  etAsn1Bare = 14,
  etHexLoose = 15,
  etPlugin = 16,
  etZh = 17,
  etZHex = 18,
  etHtml = 19,
  etJson = 20,
};

inline constexpr int kEncodeTypeCount = 21;

// A decoded result: the bytes, or none when the text is not of the form.
using TDecoded = std::optional<std::string>;

// The bytes in form Type; '' for an id outside the table or a form this build lacks.
std::string EncodeStream(std::string_view Stream, int Type);

// Decodes Text. A given Target comes back (unchanged when the text lacks the form's prefix or nothing
// follows it); without one the result is none then. Id 0 recognises the prefixed forms. Ids outside
// the table, the plug-in form and forms this build lacks give none. Raises EDecodeError on text that
// claims a form but does not decode.
TDecoded DecodeText(std::string_view Text, int Type, TDecoded Target = std::nullopt);

std::string EncodeString(std::string_view Text, int Type);
std::string DecodeString(std::string_view Text, int Type);  // '' when there is no result
std::string Transcode(std::string_view Text, int FromType, int ToType);

// Encodes or decodes Text with the form that Name names ("xml", "hexbin", "zm", "mime64", "qvn64",
// "html", "json", ignoring case); any other word copies Text. Decoding errors are caught and leave
// Result as it was.
void ConvertByName(std::string_view Text, std::string_view Name, bool Encode, std::string& Result);

// The form number a word names, or -1 for a word that names none.
int EncodeTypeOfName(std::string_view Name);

// The xml form (3): bytes outside a fixed set become "&#x" + two upper-case hex digits + ";".
void XmlEncodeAppend(std::string_view Bytes, std::string& Out);
// Appends the decoded bytes of Text (up to its first NUL) to Out; false on a bad or cut-short escape.
bool XmlDecodeTo(std::string_view Text, std::string& Out);

// The coder of one form. Decoders return false when the text lacks the form's prefix or nothing
// follows it (no result), and raise EDecodeError on text that does not decode.
using TFormEncoder = std::string (*)(std::string_view Bytes);
using TFormDecoder = bool (*)(std::string_view Text, std::string& Bytes);

// Forms whose coders live outside the common units (the plug-in form of the engine) are installed at
// start. Null coders remove the form again.
void InstallEncodeForm(int Type, TFormEncoder Encoder, TFormDecoder Decoder);

}  // namespace qv

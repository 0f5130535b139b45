// The codec forms that map bytes to text directly: hexadecimal (bare, "hexbin:/" and a loose reader),
// "hexbin2:/", base64 (broken lines and "mime64:/"), "qvn64:", HTML entities and JSON escapes.
//
// Every encoder takes the whole byte string. Every decoder returns false when the text lacks the form's
// prefix or nothing follows it (the caller keeps its target; `bytes` is untouched), otherwise replaces
// `bytes` with the decoded bytes and returns true. Forms without a prefix always decode (an empty text
// gives no bytes). Only the qvn64 decoder raises EDecodeError, for a pad digit it cannot take.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The rest of the text after an exact prefix; false when the prefix is missing or nothing follows it.
bool TakePrefixed(std::string_view text, std::string_view prefix, std::string_view& rest);

// Form 2: "hexbin:/" + two upper-case digits per byte; no bytes give ''.
std::string EncodeHexBin(std::string_view bytes);
bool DecodeHexBin(std::string_view text, std::string& bytes);

// Form 12: two upper-case digits per byte, high half first. The decoder takes pairs of characters (a
// last odd one is ignored); "a"-"f" read as "A"-"F", any other non-digit reads as 0.
std::string EncodeHex(std::string_view bytes);
bool DecodeHex(std::string_view text, std::string& bytes);

// Form 15: written as form 12; read after FilterHexDigits.
std::string EncodeHexLoose(std::string_view bytes);
bool DecodeHexLoose(std::string_view text, std::string& bytes);

// Keeps "0"-"9" and "A"-"F", turns "a"-"f" into "A"-"F" and deletes every other character.
void FilterHexDigits(std::string& text);

// Form 6: "hexbin2:/" + the bytes, with NUL, TAB, LF, CR, '"' and '#' written as '#' + two hex digits.
std::string EncodeHexBin2(std::string_view bytes);
bool DecodeHexBin2(std::string_view text, std::string& bytes);

// Form 7: standard base64 with CR LF after every 76 characters (also at the end when the text fills its
// last line). The decoder skips every character outside the alphabet and "=".
std::string EncodeBase64(std::string_view bytes);
bool DecodeBase64(std::string_view text, std::string& bytes);

// Form 8: "mime64:/" + base64 on one line; no bytes give the prefix alone.
std::string EncodeMime64(std::string_view bytes);
bool DecodeMime64(std::string_view text, std::string& bytes);

// Form 1: "qvn64:" + pad digit + "/" + four characters (48 + each 6-bit value) per three bytes.
std::string EncodeQvn64(std::string_view bytes);
bool DecodeQvn64(std::string_view text, std::string& bytes);

// Form 19: accented letters as named entities. The engine's table also drops CR and writes LF as
// "<br/>"; the service and clock builds have a smaller table that also maps the capital letters.
std::string EncodeHtml(std::string_view bytes);
bool DecodeHtml(std::string_view text, std::string& bytes);

// Form 20: JSON string escapes for backslash, '"', '/', TAB, LF and CR; the decoder also reads "\u".
std::string EncodeJson(std::string_view bytes);
bool DecodeJson(std::string_view text, std::string& bytes);

}  // namespace qv

/*
 * Maps form ids to encoder and decoder pairs and routes encoding, decoding, transcoding and
 * conversion by name through that table, together with the xml form's own coder. Forms() builds
 * the table once from the built-in coders, and InstallEncodeForm later overwrites entries in it.
 * FormOf then filters ids by range and by what the build profile includes, so every lookup goes
 * through it rather than through the table directly. With id 0, DecodeText tries a fixed order of
 * prefixed forms until one yields non-empty bytes.
 */
#include "common/UnitEncode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/UnitByteCursor.h"
#include "common/UnitEncodeForms.h"
#include "common/UnitEncodeZlib.h"
#include "common/UnitListUtils.h"
#include "common/UnitProfile.h"
#include "common/UnitXmlDoc.h"
#include "platform/PlatformHex.h"

namespace qv {
namespace {

// Declared ahead because BuiltInForms takes their addresses before they are defined further down.
bool DecodeXmlForm(std::string_view Text, std::string& Bytes);
std::string EncodeXmlForm(std::string_view Bytes);

struct TForm {
  TFormEncoder encode = nullptr;
  TFormDecoder decode = nullptr;
};

// Forms compiled into the common units, by id. A form whose coders are not here answers like an id
// outside the table.
std::array<TForm, kEncodeTypeCount> BuiltInForms() {
  // Value-initialised, so every form not assigned below keeps null coders and FormOf's callers
  // treat it as absent.
  std::array<TForm, kEncodeTypeCount> forms{};
  forms[etQvn64] = {EncodeQvn64, DecodeQvn64};
  forms[etHexBin] = {EncodeHexBin, DecodeHexBin};
  forms[etXml] = {EncodeXmlForm, DecodeXmlForm};
  forms[etHexBin2] = {EncodeHexBin2, DecodeHexBin2};
  forms[etBase64] = {EncodeBase64, DecodeBase64};
  forms[etMime64] = {EncodeMime64, DecodeMime64};
  forms[etHex] = {EncodeHex, DecodeHex};
  forms[etHexLoose] = {EncodeHexLoose, DecodeHexLoose};
  forms[etHtml] = {EncodeHtml, DecodeHtml};
  forms[etJson] = {EncodeJson, DecodeJson};
  if constexpr (profile::kFullCodecs) {
    forms[etZip] = {EncodeZip, DecodeZip};
    forms[etZhb] = {EncodeZhb, DecodeZhb};
    forms[etZBase64] = {EncodeZBase64, DecodeZBase64};
    forms[etZm] = {EncodeZm, DecodeZm};
    forms[etZ113hb] = {EncodeZ113hb, DecodeZ113hb};
    forms[etAsn1] = {EncodeAsn1Prefixed, DecodeAsn1Prefixed};
    forms[etAsn1Bare] = {EncodeAsn1Bare, DecodeAsn1Bare};
    forms[etZh] = {EncodeZh, DecodeZh};
    forms[etZHex] = {EncodeZHex, DecodeZHex};
  }
  return forms;
}

std::array<TForm, kEncodeTypeCount>& Forms() {
  // A function-local static, built on the first call; InstallEncodeForm writes into this same
  // array.
  static std::array<TForm, kEncodeTypeCount> forms = BuiltInForms();
  return forms;
}

// The programs' build has no compression, ASN.1 or plug-in forms.
constexpr bool PresentInBuild(int type) {
  if constexpr (profile::kFullCodecs) return true;
  switch (type) {
    case etQvn64: case etHexBin: case etXml: case etHexBin2: case etBase64:
    case etMime64: case etHex: case etHexLoose: case etHtml: case etJson:
      return true;
    default:
      return false;
  }
}

const TForm* FormOf(int type) {
  // Id 0 (etAuto) is not a form of its own and gets null here; callers map it first.
  if (type < 1 || type >= kEncodeTypeCount || !PresentInBuild(type)) return nullptr;
  return &Forms()[type];
}

TDecoded DecodeWithForm(std::string_view Text, int Type, TDecoded Target) {
  const TForm* form = FormOf(Type);
  if (!form || !form->decode) return std::nullopt;
  std::string bytes;
  // A decoder's false means no prefix or nothing after it, so the caller's Target survives:
  // DecodeText("abc", etHexBin, "x") gives "x".
  if (!form->decode(Text, bytes)) return Target;
  return bytes;
}

constexpr int kEngineRecognition[] = {etHexBin, etHexBin2, etMime64, etAsn1, etZm, etZh, etZip, etZ113hb, etZhb, etQvn64};
constexpr int kProgramRecognition[] = {etHexBin, etHexBin2, etMime64, etQvn64};

struct TNamedForm {
  std::string_view word;
  int type;
};
constexpr TNamedForm kNames[] = {
    {"xml", etXml},   {"hexbin", etHexBin}, {"zm", profile::kFullCodecs ? etZm : etAuto},
    {"mime64", etMime64}, {"qvn64", etQvn64}, {"html", etHtml}, {"json", etJson},
};

// Bytes the xml form writes as themselves: ! $ ( ) * - . 0-9 @ A-Z _ a-z.
constexpr std::array<bool, 256> MakeXmlPass() {
  std::array<bool, 256> pass{};
  for (char c : std::string_view("!$()*-.@_")) pass[static_cast<uint8_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) pass[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) pass[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) pass[c] = true;
  return pass;
}
constexpr std::array<bool, 256> kXmlPass = MakeXmlPass();

std::string EncodeXmlForm(std::string_view Bytes) {
  std::string out;
  // Out starts empty, so the append amounts to an assignment.
  XmlEncodeAppend(Bytes, out);
  return out;
}

bool DecodeXmlForm(std::string_view Text, std::string& Bytes) {
  if (Text.empty()) return false;
  // Empty text gives no result; a malformed escape raises, and ConvertByName swallows that error.
  if (!XmlDecodeTo(Text, Bytes)) throw EDecodeError("invalid xml character reference");
  return true;
}

}  // namespace

// Unlike FormOf, there is no build-profile check here, only the range check.
void InstallEncodeForm(int Type, TFormEncoder Encoder, TFormDecoder Decoder) {
  if (Type < 1 || Type >= kEncodeTypeCount) return;
  Forms()[Type] = {Encoder, Decoder};
}

std::string EncodeStream(std::string_view Stream, int Type) {
  // Encoding with id 0 means hexbin2.
  if (Type == etAuto) Type = etHexBin2;
  const TForm* form = FormOf(Type);
  return form && form->encode ? form->encode(Stream) : std::string();
}

TDecoded DecodeText(std::string_view Text, int Type, TDecoded Target) {
  // The plug-in id gives none even when coders have been installed for it.
  if (Type != etAuto) return Type == etPlugin ? std::nullopt : DecodeWithForm(Text, Type, std::move(Target));
  TDecoded result = std::move(Target);
  auto recognise = [&](const auto& order) {
    for (int type : order) {
      // Stops at the first non-empty result, so an empty decode lets later forms try, and a
      // non-empty Target is returned without any decoding.
      if (result && !result->empty()) break;
      const TForm* form = FormOf(type);
      if (form && form->decode) result = DecodeWithForm(Text, type, std::move(result));
    }
  };
  if constexpr (profile::kFullCodecs)
    recognise(kEngineRecognition);
  else
    recognise(kProgramRecognition);
  return result;
}

std::string EncodeString(std::string_view Text, int Type) { return EncodeStream(Text, Type); }

std::string DecodeString(std::string_view Text, int Type) {
  TDecoded bytes = DecodeText(Text, Type);
  return bytes ? std::move(*bytes) : std::string();
}

std::string Transcode(std::string_view Text, int FromType, int ToType) {
  TDecoded bytes = DecodeText(Text, FromType);
  return bytes ? EncodeStream(*bytes, ToType) : std::string();
}

int EncodeTypeOfName(std::string_view Name) {
  for (const TNamedForm& named : kNames)
    if (EqualText(Name, named.word)) return named.type;
  return -1;
}

void ConvertByName(std::string_view Text, std::string_view Name, bool Encode, std::string& Result) {
  const int type = EncodeTypeOfName(Name);
  // A word that names no form copies Text into Result unchanged.
  if (type < 0) {
    Result.assign(Text);
    return;
  }
  if (Encode) {
    Result = EncodeString(Text, type);
    return;
  }
  try {
    Result = DecodeString(Text, type);
  } catch (const std::bad_alloc&) {
    throw;  // no decoding error: the caller must not take the text for decoded
  } catch (const ENodeLimitError&) {
    throw;
  } catch (const std::exception&) {
    // Result keeps the value it had.
  }
}

namespace {

// Where the run of bytes that pass unchanged, starting at From, ends. Letters and digits, what hex
// and most names are made of, are looked at a block at a time; any other byte goes to the table.
size_t XmlPassRunEnd(std::string_view Bytes, size_t From) {
  const char* const p = Bytes.data();
  const size_t n = Bytes.size();
  size_t i = From;
  for (;;) {
#if defined(__SSE2__)
    // A byte c lies in [Lo, Lo + Span] when c - Lo, wrapping, is at most Span.
    const auto within = [](__m128i x, char Lo, char Span) {
      const __m128i offset = _mm_sub_epi8(x, _mm_set1_epi8(Lo));
      // The saturating subtract is zero only when offset <= Span. For example, 'Z' - 'A' = 25
      // gives 0, '[' gives 26 - 25 = 1, and '@' wraps to 0xFF.
      return _mm_cmpeq_epi8(_mm_subs_epu8(offset, _mm_set1_epi8(Span)), _mm_setzero_si128());
    };
    // i never exceeds n, so the difference cannot underflow.
    while (n - i >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i alnum = _mm_or_si128(_mm_or_si128(within(x, '0', 9), within(x, 'A', 25)), within(x, 'a', 25));
      // The movemask sets one bit per alphanumeric lane; the inverted low 16 bits mark the others,
      // and ctz gives the first of them.
      const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(alnum)) & 0xFFFFu;
      if (other) {
        i += static_cast<size_t>(__builtin_ctz(other));
        break;
      }
      i += 16;
    }
#endif
    // The byte that stopped the block scan may still pass, for example '_', and the loop then
    // resumes block scanning after it.
    if (i == n || !kXmlPass[static_cast<uint8_t>(p[i])]) return i;
    ++i;
  }
}

}  // namespace

void XmlEncodeAppend(std::string_view Bytes, std::string& Out) {
  size_t i = 0;
  while (i < Bytes.size()) {
    const size_t run = XmlPassRunEnd(Bytes, i);
    Out.append(Bytes.data() + i, run - i);
    if (run == Bytes.size()) break;
    const uint8_t b = static_cast<uint8_t>(Bytes[run]);
    // Byte 0x20 becomes "&#x20;".
    const char escape[6] = {'&', '#', 'x', hex::kDigits[b >> 4], hex::kDigits[b & 15], ';'};
    Out.append(escape, 6);
    i = run + 1;
  }
}

bool XmlDecodeTo(std::string_view Text, std::string& Out) {
  // Bytes after the first NUL are dropped before decoding.
  if (const void* nul = std::memchr(Text.data(), 0, Text.size()))
    Text = Text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - Text.data()));
  TByteCursor in(Text);
  std::string_view run, escape;
  while (!in.Empty()) {
    // With no '&' left, find gives npos, and min clamps it so the whole rest is one run.
    in.Take(std::min(in.Rest().find('&'), in.Size()), run);
    Out.append(run);
    if (in.Empty()) break;
    // "&" and five more characters, of which the fourth and fifth are the byte's digits.
    if (!in.Take(6, escape)) return false;
    const uint8_t hi = hex::ValueOf(escape[3]), lo = hex::ValueOf(escape[4]);
    if (hi == hex::kNotHex || lo == hex::kNotHex) return false;
    // "&#x41;" gives 0x41.
    Out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

}  // namespace qv

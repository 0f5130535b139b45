#include "common/UnitEncodeForms.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "common/UnitEncodeError.h"
#include "common/UnitProfile.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

constexpr std::string_view kHexBinPrefix = "hexbin:/";
constexpr std::string_view kHexBin2Prefix = "hexbin2:/";
constexpr std::string_view kMime64Prefix = "mime64:/";
constexpr std::string_view kQvn64Prefix = "qvn64:";

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// ---- hexadecimal ----

struct HexPairs {
  std::array<char, 512> pair{};
  constexpr HexPairs() {
    for (int b = 0; b < 256; ++b) {
      pair[2 * b] = kHexDigits[b >> 4];
      pair[2 * b + 1] = kHexDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// Digit values; every byte that is not a digit reads as 0, so no input indexes outside the table.
struct HexValues {
  std::array<uint8_t, 256> value{};
  constexpr HexValues() {
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
  }
};
constexpr HexValues kHexValues;

inline uint8_t HexByte(char high, char low) {
  return static_cast<uint8_t>(kHexValues.value[Byte(high)] << 4 | kHexValues.value[Byte(low)]);
}

void WriteHex(std::string_view bytes, char* out) {
  const char* pairs = kHexPairs.pair.data();
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  // Four bytes to one 8-byte store; the pairs are laid out in memory order, so this is endian-free.
  for (; i + 4 <= n; i += 4, out += 8) {
    char eight[8];
    std::memcpy(eight, pairs + 2 * in[i], 2);
    std::memcpy(eight + 2, pairs + 2 * in[i + 1], 2);
    std::memcpy(eight + 4, pairs + 2 * in[i + 2], 2);
    std::memcpy(eight + 6, pairs + 2 * in[i + 3], 2);
    std::memcpy(out, eight, 8);
  }
  for (; i < n; ++i, out += 2) std::memcpy(out, pairs + 2 * in[i], 2);
}

std::string HexWithPrefix(std::string_view bytes, std::string_view prefix) {
  if (bytes.empty()) return {};
  std::string text(prefix.size() + 2 * bytes.size(), '\0');
  if (!prefix.empty()) std::memcpy(text.data(), prefix.data(), prefix.size());
  WriteHex(bytes, text.data() + prefix.size());
  return text;
}

void ReadHex(std::string_view text, std::string& bytes) {
  const size_t n = text.size() / 2;
  bytes.resize(n);
  char* out = bytes.data();
  const char* in = text.data();
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(HexByte(in[2 * i], in[2 * i + 1]));
}

// ---- base64 and qvn64: the same 6-bit groups over two alphabets ----

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Qvn64Alphabet {
  std::array<char, 64> chars{};
  constexpr Qvn64Alphabet() {
    for (int v = 0; v < 64; ++v) chars[v] = static_cast<char>(48 + v);
  }
};
constexpr Qvn64Alphabet kQvn64Alphabet;

// Two characters per 12 bits, so a group of three bytes takes two lookups.
struct SextetPairs {
  std::array<char, 8192> pair{};
  constexpr explicit SextetPairs(const char* alphabet) {
    for (int v = 0; v < 4096; ++v) {
      pair[2 * v] = alphabet[v >> 6];
      pair[2 * v + 1] = alphabet[v & 63];
    }
  }
};
constexpr SextetPairs kBase64Pairs(kBase64Alphabet);
constexpr SextetPairs kQvn64Pairs(kQvn64Alphabet.chars.data());

// Writes four characters for each whole group of three bytes; returns the end of the output.
char* WriteGroups(const SextetPairs& pairs, const uint8_t* in, size_t groups, char* out) {
  const char* p = pairs.pair.data();
  for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
    const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
    std::memcpy(out, p + 2 * (v >> 12), 2);
    std::memcpy(out + 2, p + 2 * (v & 0xFFF), 2);
  }
  return out;
}

// Writes the group of the last one or two bytes, completed with zero bytes.
char* WriteLastGroup(const SextetPairs& pairs, const uint8_t* in, size_t count, char* out) {
  uint8_t group[3] = {0, 0, 0};
  std::memcpy(group, in, count);
  return WriteGroups(pairs, group, 1, out);
}

constexpr size_t kGroupsPerLine = 19;

std::string Base64Text(std::string_view bytes, std::string_view prefix, bool breakLines) {
  const size_t n = bytes.size();
  const size_t groups = (n + 2) / 3;
  const size_t breaks = breakLines ? groups / kGroupsPerLine : 0;
  std::string text(prefix.size() + 4 * groups + 2 * breaks, '\0');
  if (!prefix.empty()) std::memcpy(text.data(), prefix.data(), prefix.size());
  char* out = text.data() + prefix.size();
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t lineBytes = breakLines ? 3 * kGroupsPerLine : n;
  size_t left = n;
  while (left > 0) {
    const size_t chunk = left < lineBytes ? left : lineBytes;
    out = WriteGroups(kBase64Pairs, in, chunk / 3, out);
    const size_t tail = chunk % 3;
    if (tail > 0) {
      out = WriteLastGroup(kBase64Pairs, in + chunk - tail, tail, out);
      out[-1] = '=';
      if (tail == 1) out[-2] = '=';
    }
    if (breakLines && (chunk + 2) / 3 == kGroupsPerLine) {
      *out++ = '\r';
      *out++ = '\n';
    }
    in += chunk;
    left -= chunk;
  }
  return text;
}

constexpr uint8_t kSkip = 0xFF;
constexpr uint8_t kPad = 0x40;

struct Base64Values {
  std::array<uint8_t, 256> value{};
  constexpr Base64Values() {
    for (auto& v : value) v = kSkip;
    for (int i = 0; i < 64; ++i) value[Byte(kBase64Alphabet[i])] = static_cast<uint8_t>(i);
    value['='] = kPad;
  }
};
constexpr Base64Values kBase64Values;

void Base64Bytes(std::string_view text, std::string& bytes) {
  const uint8_t* v = kBase64Values.value.data();
  const auto* in = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  std::string out((n / 4) * 3, '\0');
  auto* o = reinterpret_cast<uint8_t*>(out.data());
  size_t i = 0;
  uint32_t acc = 0;
  int have = 0;   // characters of the group being read
  int pad = 0;    // "=" that end the last complete group, counted backwards from its end
  while (i < n) {
    if (have == 0 && i + 4 <= n) {
      const uint8_t a = v[in[i]], b = v[in[i + 1]], c = v[in[i + 2]], d = v[in[i + 3]];
      if ((a | b | c | d) < 64) {
        const uint32_t w = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
        o[0] = static_cast<uint8_t>(w >> 16);
        o[1] = static_cast<uint8_t>(w >> 8);
        o[2] = static_cast<uint8_t>(w);
        o += 3;
        i += 4;
        pad = 0;
        continue;
      }
    }
    const uint8_t x = v[in[i++]];
    if (x == kSkip) continue;
    acc = acc << 6 | (x & 63);
    if (++have == 4) {
      o[0] = static_cast<uint8_t>(acc >> 16);
      o[1] = static_cast<uint8_t>(acc >> 8);
      o[2] = static_cast<uint8_t>(acc);
      o += 3;
      have = 0;
      acc = 0;
    }
    // A pad counts only while it ends the text's characters; a later character resets it.
    if (x == kPad)
      ++pad;
    else
      pad = 0;
  }
  size_t length = static_cast<size_t>(o - reinterpret_cast<uint8_t*>(out.data()));
  // Pad bytes come only off a complete final group; a trailing partial group was dropped whole.
  if (have == 0) length -= static_cast<size_t>(pad > 2 ? 2 : pad);
  out.resize(length);
  bytes = std::move(out);
}

// ---- HTML entities ----

struct HtmlPair {
  uint8_t byte;
  std::string_view text;
};

constexpr HtmlPair kEngineHtml[] = {
    {0xE0, "&agrave;"}, {0xE8, "&egrave;"}, {0xEC, "&igrave;"}, {0xF2, "&ograve;"}, {0xF9, "&ugrave;"},
    {0xE1, "&aacute;"}, {0xE9, "&eacute;"}, {0xED, "&iacute;"}, {0xF3, "&oacute;"}, {0xFA, "&uacute;"},
    {0xFD, "&yacute;"}, {0xE2, "&acirc;"},  {0xEA, "&ecirc;"},  {0xEE, "&icirc;"},  {0xF4, "&ocirc;"},
    {0xFB, "&ucirc;"},  {0xE3, "&atilde;"}, {0xF5, "&otilde;"}, {0xF1, "&ntilde;"}, {0xE4, "&auml;"},
    {0xEB, "&euml;"},   {0xEF, "&iuml;"},   {0xF6, "&ouml;"},   {0xFC, "&uuml;"},   {0xFF, "&yuml;"},
    {0xE7, "&ccedil;"}, {0x0D, ""},         {0x0A, "<br/>"},
};

// The service and clock builds spell the circumflex letters their own way ("&aacirc;"), and the two
// builds exchange such letters in those spellings.
constexpr HtmlPair kProgramsHtml[] = {
    {0xE1, "&aacute;"}, {0xE9, "&eacute;"}, {0xED, "&iacute;"}, {0xF3, "&oacute;"}, {0xFA, "&uacute;"},
    {0xE2, "&aacirc;"}, {0xEA, "&eacirc;"}, {0xEE, "&iacirc;"}, {0xF4, "&oacirc;"}, {0xFB, "&uacirc;"},
    {0xE3, "&atilde;"}, {0xF5, "&otilde;"}, {0xF1, "&ntilde;"}, {0xE7, "&ccedil;"},
};

struct HtmlTable {
  const HtmlPair* pairs;
  size_t count;
  bool capitalsToo;  // the capital letters get the same lower-case entity
};

constexpr HtmlTable kHtmlTable = profile::kFullCodecs
                                     ? HtmlTable{kEngineHtml, std::size(kEngineHtml), false}
                                     : HtmlTable{kProgramsHtml, std::size(kProgramsHtml), true};

// No two pairs share a byte (or its capital), no entity text holds one of the table's bytes and no two
// entity texts can overlap, so one pass over the text gives what replacing pair by pair in table order
// gives.
struct HtmlEncoding {
  std::array<int8_t, 256> pair{};
  HtmlEncoding() {
    pair.fill(-1);
    for (size_t i = 0; i < kHtmlTable.count; ++i) {
      const uint8_t b = kHtmlTable.pairs[i].byte;
      pair[b] = static_cast<int8_t>(i);
      if (kHtmlTable.capitalsToo) pair[platform::UpperChar(b)] = static_cast<int8_t>(i);
    }
  }
};

const HtmlEncoding& HtmlEncodingTable() {
  static const HtmlEncoding table;
  return table;
}

bool MatchesIgnoringCase(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (platform::FoldChar(Byte(text[at + k])) != platform::FoldChar(Byte(word[k]))) return false;
  return true;
}

// ---- JSON ----

char JsonEscape(uint8_t b) {
  switch (b) {
    case '\\': return '\\';
    case '"': return '"';
    case '/': return '/';
    case '\t': return 't';
    case '\n': return 'n';
    case '\r': return 'r';
    default: return 0;
  }
}

}  // namespace

bool TakePrefixed(std::string_view text, std::string_view prefix, std::string_view& rest) {
  if (text.size() <= prefix.size() || !text.starts_with(prefix)) return false;
  rest = text.substr(prefix.size());
  return true;
}

// ---- hexadecimal ----

std::string EncodeHexBin(std::string_view bytes) { return HexWithPrefix(bytes, kHexBinPrefix); }

bool DecodeHexBin(std::string_view text, std::string& bytes) {
  std::string_view rest;
  if (!TakePrefixed(text, kHexBinPrefix, rest)) return false;
  ReadHex(rest, bytes);
  return true;
}

std::string EncodeHex(std::string_view bytes) { return HexWithPrefix(bytes, {}); }

bool DecodeHex(std::string_view text, std::string& bytes) {
  ReadHex(text, bytes);
  return true;
}

std::string EncodeHexLoose(std::string_view bytes) { return EncodeHex(bytes); }

void FilterHexDigits(std::string& text) {
  size_t kept = 0;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
      text[kept++] = c;
    else if (c >= 'a' && c <= 'f')
      text[kept++] = static_cast<char>(c - 'a' + 'A');
  }
  text.resize(kept);
}

bool DecodeHexLoose(std::string_view text, std::string& bytes) {
  std::string digits(text);
  FilterHexDigits(digits);
  ReadHex(digits, bytes);
  return true;
}

// ---- hexbin2 ----

std::string EncodeHexBin2(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::string text;
  text.reserve(kHexBin2Prefix.size() + bytes.size() + bytes.size() / 8);
  text += kHexBin2Prefix;
  for (char c : bytes) {
    switch (c) {
      case '\0': case '\t': case '\n': case '\r': case '"': case '#':
        text += '#';
        text.append(kHexPairs.pair.data() + 2 * Byte(c), 2);
        break;
      default:
        text += c;
    }
  }
  return text;
}

bool DecodeHexBin2(std::string_view text, std::string& bytes) {
  std::string_view rest;
  if (!TakePrefixed(text, kHexBin2Prefix, rest)) return false;
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    // A "#" cut short by the end of the text stays as it stands.
    if (rest[i] == '#' && rest.size() - i > 2) {
      out += static_cast<char>(HexByte(rest[i + 1], rest[i + 2]));
      i += 2;
    } else {
      out += rest[i];
    }
  }
  bytes = std::move(out);
  return true;
}

// ---- base64 ----

std::string EncodeBase64(std::string_view bytes) { return Base64Text(bytes, {}, true); }

bool DecodeBase64(std::string_view text, std::string& bytes) {
  Base64Bytes(text, bytes);
  return true;
}

std::string EncodeMime64(std::string_view bytes) { return Base64Text(bytes, kMime64Prefix, false); }

bool DecodeMime64(std::string_view text, std::string& bytes) {
  std::string_view rest;
  if (!TakePrefixed(text, kMime64Prefix, rest)) return false;
  Base64Bytes(rest, bytes);
  return true;
}

// ---- qvn64 ----

std::string EncodeQvn64(std::string_view bytes) {
  if (bytes.empty()) return {};
  const size_t n = bytes.size();
  const size_t tail = n % 3;
  const size_t groups = (n + 2) / 3;
  std::string text(kQvn64Prefix.size() + 2 + 4 * groups, '\0');
  char* out = text.data();
  std::memcpy(out, kQvn64Prefix.data(), kQvn64Prefix.size());
  out += kQvn64Prefix.size();
  *out++ = static_cast<char>('0' + (tail == 0 ? 0 : 3 - tail));
  *out++ = '/';
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  out = WriteGroups(kQvn64Pairs, in, n / 3, out);
  if (tail > 0) WriteLastGroup(kQvn64Pairs, in + n - tail, tail, out);
  return text;
}

bool DecodeQvn64(std::string_view text, std::string& bytes) {
  std::string_view rest;
  if (!TakePrefixed(text, kQvn64Prefix, rest)) return false;
  const char digit = rest[0];
  if (digit < '0' || digit > '9') throw EDecodeError("qvn64: the pad digit is not a digit");
  // The encoder writes 0 to 2; 3 is read as 0. A larger pad would cut more than a group's padding.
  if (digit > '3') throw EDecodeError("qvn64: the pad digit is above 3");
  const size_t pad = digit == '3' ? 0 : static_cast<size_t>(digit - '0');
  const size_t slash = rest.find('/');
  const std::string_view data = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (data.empty()) return false;
  const size_t groups = data.size() / 4;
  const size_t length = groups * 3 > pad ? groups * 3 - pad : 0;
  std::string out(groups * 3, '\0');
  for (size_t g = 0; g < groups; ++g) {
    uint8_t d[4];
    // Characters outside "0" to "o" wrap into the 6-bit range.
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>((Byte(data[4 * g + k]) - 48) & 63);
    out[3 * g] = static_cast<char>(d[0] << 2 | (d[1] & 0x30) >> 4);
    out[3 * g + 1] = static_cast<char>((d[1] & 0x0F) << 4 | (d[2] & 0x3C) >> 2);
    out[3 * g + 2] = static_cast<char>((d[2] & 3) << 6 | d[3]);
  }
  out.resize(length);
  bytes = std::move(out);
  return true;
}

// ---- HTML ----

std::string EncodeHtml(std::string_view bytes) {
  const auto& table = HtmlEncodingTable();
  std::string text;
  text.reserve(bytes.size());
  for (char c : bytes) {
    const int i = table.pair[Byte(c)];
    if (i < 0)
      text += c;
    else
      text += kHtmlTable.pairs[i].text;
  }
  return text;
}

bool DecodeHtml(std::string_view text, std::string& bytes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool matched = false;
    if (text[i] == '&' || text[i] == '<') {
      for (size_t p = 0; p < kHtmlTable.count; ++p) {
        const HtmlPair& pair = kHtmlTable.pairs[p];
        if (pair.text.empty() || !MatchesIgnoringCase(text, i, pair.text)) continue;
        out += static_cast<char>(pair.byte);
        i += pair.text.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += text[i++];
  }
  bytes = std::move(out);
  return true;
}

// ---- JSON ----

std::string EncodeJson(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 16);
  for (char c : bytes) {
    const char e = JsonEscape(Byte(c));
    if (e == 0) {
      text += c;
    } else {
      text += '\\';
      text += e;
    }
  }
  return text;
}

// One pass from left to right, so an escaped backslash never joins the next character into another
// escape: "C:\\Users" gives back C:\Users.
bool DecodeJson(std::string_view text, std::string& bytes) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out += c;
      ++i;
      continue;
    }
    const char e = text[i + 1];
    switch (e) {
      case '\\': case '"': case '/': out += e; i += 2; continue;
      case 't': case 'T': out += '\t'; i += 2; continue;
      case 'n': case 'N': out += '\n'; i += 2; continue;
      case 'r': case 'R': out += '\r'; i += 2; continue;
      case 'u': case 'U': {
        // Up to four characters read as one hexadecimal number; anything else reads as 0, and 0 gives
        // no character. The character is the number's low byte.
        const size_t start = i + 2;
        const size_t count = text.size() - start < 4 ? text.size() - start : 4;
        uint32_t number = 0;
        for (size_t k = 0; k < count; ++k) {
          const char h = text[start + k];
          const bool digit = (h >= '0' && h <= '9') || (h >= 'A' && h <= 'F') || (h >= 'a' && h <= 'f');
          if (!digit) {
            number = 0;
            break;
          }
          number = number << 4 | kHexValues.value[Byte(h)];
        }
        if ((number & 0xFF) != 0 && count > 0) out += static_cast<char>(number & 0xFF);
        i = start + count;
        continue;
      }
      default:
        out += c;
        ++i;
    }
  }
  bytes = std::move(out);
  return true;
}

}  // namespace qv

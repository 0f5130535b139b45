#include "common/UnitEncodeForms.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/UnitByteCursor.h"
#include "common/UnitEncodeError.h"
#include "common/UnitProfile.h"
#include "platform/PlatformHex.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

constexpr std::string_view kHexBinPrefix = "hexbin:/";
constexpr std::string_view kHexBin2Prefix = "hexbin2:/";
constexpr std::string_view kMime64Prefix = "mime64:/";
constexpr std::string_view kQvn64Prefix = "qvn64:";

constexpr uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// Output written once: pieces are staged in a small buffer and appended to the text, which the
// caller reserves at its final size, so no byte of a large output is cleared before it is written.
class TStagedOutput {
public:
  explicit TStagedOutput(std::string& Out) : Out_(Out) {}
  TStagedOutput(const TStagedOutput&) = delete;
  TStagedOutput& operator=(const TStagedOutput&) = delete;
  // Room for N bytes (at most kRoom), to be taken with Commit.
  char* Room(size_t N) {
    if (sizeof Stage_ - Used_ < N) Flush();
    return Stage_ + Used_;
  }
  void Commit(size_t N) { Used_ += N; }
  void Put(char C) { *Room(1) = C, Commit(1); }
  void Put(std::string_view Bytes) {
    Flush();
    Out_.append(Bytes);
  }
  void Flush() {
    Out_.append(Stage_, Used_);
    Used_ = 0;
  }
  static constexpr size_t kRoom = 64;

private:
  std::string& Out_;
  char Stage_[4096];
  size_t Used_ = 0;
  static_assert(sizeof Stage_ >= kRoom);
};

// ---- hexadecimal ----

// Both digits of every byte, from the one digit table.
struct HexPairs {
  std::array<char, 512> pair{};
  constexpr HexPairs() {
    for (int b = 0; b < 256; ++b) {
      pair[2 * b] = hex::kDigits[b >> 4];
      pair[2 * b + 1] = hex::kDigits[b & 15];
    }
  }
};
constexpr HexPairs kHexPairs;

// The strict decoders read every character that is no digit as 0, so no input is refused and none
// indexes outside the table.
inline uint8_t DigitOrZero(uint8_t c) {
  const uint8_t v = hex::kValues[c];
  return v == hex::kNotHex ? 0 : v;
}

inline uint8_t HexByte(char high, char low) {
  return static_cast<uint8_t>(DigitOrZero(Byte(high)) << 4 | DigitOrZero(Byte(low)));
}

void AppendHex(std::string_view bytes, TStagedOutput& out) {
  const char* pairs = kHexPairs.pair.data();
  TByteCursor in(bytes);
  std::string_view four;
  // Four bytes to one 8-byte store; the pairs are laid out in memory order, so this is endian-free.
  while (in.Take(4, four)) {
    char* o = out.Room(8);
    for (int k = 0; k < 4; ++k) std::memcpy(o + 2 * k, pairs + 2 * Byte(four[k]), 2);
    out.Commit(8);
  }
  uint8_t b;
  while (in.TakeByte(b)) {
    std::memcpy(out.Room(2), pairs + 2 * b, 2);
    out.Commit(2);
  }
}

std::string HexWithPrefix(std::string_view bytes, std::string_view prefix) {
  if (bytes.empty()) return {};
  std::string text;
  text.reserve(prefix.size() + 2 * bytes.size());
  text += prefix;
  TStagedOutput out(text);
  AppendHex(bytes, out);
  out.Flush();
  return text;
}

// The value of a digit as the high and as the low half of a byte, 0 for any other character: a byte
// is one lookup in each and an or.
struct HexHalves {
  std::array<uint8_t, 256> high{}, low{};
  constexpr HexHalves() {
    for (int c = 0; c < 256; ++c) {
      const uint8_t v = hex::kValues[c] == hex::kNotHex ? 0 : hex::kValues[c];
      high[c] = static_cast<uint8_t>(v << 4);
      low[c] = v;
    }
  }
};
constexpr HexHalves kHexHalves;

// Pairs of characters; a last odd one is ignored.
void ReadHex(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 2);
  TStagedOutput out(bytes);
  const uint8_t* high = kHexHalves.high.data();
  const uint8_t* low = kHexHalves.low.data();
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  size_t pairs = text.size() / 2;
  // Eight bytes to one word, in memory order; the stage's room at a time.
  while (pairs >= 8) {
    const size_t words = std::min(pairs / 8, TStagedOutput::kRoom / 8);
    char* o = out.Room(8 * words);
    for (size_t k = 0; k < words; ++k, p += 16, o += 8) {
      uint64_t w = 0;
      for (int b = 0; b < 8; ++b) w |= uint64_t{static_cast<uint8_t>(high[p[2 * b]] | low[p[2 * b + 1]])} << (8 * b);
      std::memcpy(o, &w, 8);
    }
    out.Commit(8 * words);
    pairs -= 8 * words;
  }
  for (; pairs > 0; --pairs, p += 2) out.Put(static_cast<char>(high[p[0]] | low[p[1]]));
  out.Flush();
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

inline void WriteGroup(const SextetPairs& pairs, uint8_t b0, uint8_t b1, uint8_t b2, char* o) {
  const uint32_t v = uint32_t{b0} << 16 | uint32_t{b1} << 8 | b2;
  std::memcpy(o, pairs.pair.data() + 2 * (v >> 12), 2);
  std::memcpy(o + 2, pairs.pair.data() + 2 * (v & 0xFFF), 2);
}

// Four characters for each whole group of three bytes the cursor holds; what is left is shorter.
void AppendGroups(const SextetPairs& pairs, TByteCursor& in, TStagedOutput& out) {
  std::string_view three;
  while (in.Take(3, three)) {
    WriteGroup(pairs, Byte(three[0]), Byte(three[1]), Byte(three[2]), out.Room(4));
    out.Commit(4);
  }
}

// The group of the last one or two bytes, completed with zero bytes; with Pad, "=" stand for them.
void AppendLastGroup(const SextetPairs& pairs, std::string_view rest, bool Pad, TStagedOutput& out) {
  if (rest.empty()) return;
  char* o = out.Room(4);
  WriteGroup(pairs, Byte(rest[0]), rest.size() > 1 ? Byte(rest[1]) : 0, 0, o);
  if (Pad) {
    o[3] = '=';
    if (rest.size() == 1) o[2] = '=';
  }
  out.Commit(4);
}

constexpr size_t kGroupsPerLine = 19;

std::string Base64Text(std::string_view bytes, std::string_view prefix, bool breakLines) {
  const size_t groups = (bytes.size() + 2) / 3;
  const size_t breaks = breakLines ? groups / kGroupsPerLine : 0;
  std::string text;
  text.reserve(prefix.size() + 4 * groups + 2 * breaks);
  text += prefix;
  TStagedOutput out(text);
  TByteCursor in(bytes);
  TByteCursor line;
  const size_t lineBytes = breakLines ? 3 * kGroupsPerLine : bytes.size();
  while (!in.Empty()) {
    in.TakeCursor(std::min(lineBytes, in.Size()), line);
    const bool full = line.Size() > 3 * (kGroupsPerLine - 1);
    AppendGroups(kBase64Pairs, line, out);
    AppendLastGroup(kBase64Pairs, line.Rest(), true, out);
    if (breakLines && full) {
      std::memcpy(out.Room(2), "\r\n", 2);
      out.Commit(2);
    }
  }
  out.Flush();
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

inline void PutTriple(uint32_t w, TStagedOutput& out) {
  char* o = out.Room(3);
  o[0] = static_cast<char>(w >> 16);
  o[1] = static_cast<char>(w >> 8);
  o[2] = static_cast<char>(w);
  out.Commit(3);
}

// The 6-bit value of a character at each place of a group, moved to its place in the group's 24
// bits; a character that is not of the alphabet ("=" included) sets a bit above them.
struct Base64Places {
  static constexpr uint32_t kNotOfGroup = 1u << 24;
  std::array<uint32_t, 256> place[4]{};
  constexpr Base64Places() {
    for (int c = 0; c < 256; ++c)
      for (int k = 0; k < 4; ++k) {
        const uint8_t v = kBase64Values.value[c];
        place[k][c] = v < 64 ? uint32_t{v} << (18 - 6 * k) : kNotOfGroup;
      }
  }
};
constexpr Base64Places kBase64Places;

// Whole groups of four characters of the alphabet from P on, each to three bytes at O, at most
// Groups of them; the number decoded. O has room for one byte more than three per group.
inline size_t DecodeWholeGroups(const uint8_t* P, size_t Groups, char* O) {
  const uint32_t* p0 = kBase64Places.place[0].data();
  const uint32_t* p1 = kBase64Places.place[1].data();
  const uint32_t* p2 = kBase64Places.place[2].data();
  const uint32_t* p3 = kBase64Places.place[3].data();
  size_t k = 0;
  for (; k < Groups; ++k, P += 4, O += 3) {
    const uint32_t w = p0[P[0]] | p1[P[1]] | p2[P[2]] | p3[P[3]];
    if (w & Base64Places::kNotOfGroup) break;
    // Big-endian order, written as four bytes; the fourth is the next group's or unused.
    const uint32_t be = static_cast<uint32_t>(w >> 16 & 0xFF) | (w & 0xFF00) | (w & 0xFF) << 16;
    std::memcpy(O, &be, 4);
  }
  return k;
}

// Into the caller's buffer, appended as it is decoded.
void Base64Bytes(std::string_view text, std::string& bytes) {
  const uint8_t* v = kBase64Values.value.data();
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  TStagedOutput out(bytes);
  TByteCursor in(text);
  uint32_t acc = 0;
  int have = 0;  // characters of the group being read
  int pad = 0;   // "=" that end the last complete group, counted backwards from its end
  uint8_t c;
  constexpr size_t kGroupsAtOnce = (TStagedOutput::kRoom - 1) / 3;
  static_assert(std::endian::native == std::endian::little, "the groups are stored as little-endian words");
  while (!in.Empty()) {
    if (have == 0 && in.Size() >= 4) {
      // Whole groups of the alphabet, as many as the stage takes at once; the first other
      // character is read one at a time below.
      const size_t groups = std::min(in.Size() / 4, kGroupsAtOnce);
      const size_t done = DecodeWholeGroups(reinterpret_cast<const uint8_t*>(in.Rest().data()), groups,
                                            out.Room(TStagedOutput::kRoom));
      if (done > 0) {
        out.Commit(3 * done);
        in.Skip(4 * done);
        pad = 0;
        continue;
      }
    }
    in.TakeByte(c);
    const uint8_t x = v[c];
    if (x == kSkip) continue;
    acc = acc << 6 | (x & 63);
    if (++have == 4) {
      PutTriple(acc, out);
      have = 0;
      acc = 0;
    }
    // A pad counts only while it ends the text's characters; a later character resets it.
    if (x == kPad)
      ++pad;
    else
      pad = 0;
  }
  out.Flush();
  // Pad bytes come only off a complete final group; a trailing partial group was dropped whole.
  if (have == 0) bytes.resize(bytes.size() - static_cast<size_t>(pad > 2 ? 2 : pad));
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
  bytes.clear();
  bytes.reserve(rest.size());
  TStagedOutput out(bytes);
  TByteCursor in(rest);
  std::string_view escape;
  uint8_t c;
  while (in.TakeByte(c)) {
    // A "#" cut short by the end of the text stays as it stands.
    if (c == '#' && in.Size() > 1 && in.Take(2, escape))
      out.Put(static_cast<char>(HexByte(escape[0], escape[1])));
    else
      out.Put(static_cast<char>(c));
  }
  out.Flush();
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
  const size_t tail = bytes.size() % 3;
  std::string text;
  text.reserve(kQvn64Prefix.size() + 2 + 4 * ((bytes.size() + 2) / 3));
  text += kQvn64Prefix;
  text += static_cast<char>('0' + (tail == 0 ? 0 : 3 - tail));
  text += '/';
  TStagedOutput out(text);
  TByteCursor in(bytes);
  AppendGroups(kQvn64Pairs, in, out);
  AppendLastGroup(kQvn64Pairs, in.Rest(), false, out);
  out.Flush();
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
  bytes.clear();
  bytes.reserve(groups * 3);
  TStagedOutput out(bytes);
  TByteCursor in(data);
  std::string_view four;
  while (in.Take(4, four)) {
    uint8_t d[4];
    // Characters outside "0" to "o" wrap into the 6-bit range.
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>((Byte(four[k]) - 48) & 63);
    char* o = out.Room(3);
    o[0] = static_cast<char>(d[0] << 2 | (d[1] & 0x30) >> 4);
    o[1] = static_cast<char>((d[1] & 0x0F) << 4 | (d[2] & 0x3C) >> 2);
    o[2] = static_cast<char>((d[2] & 3) << 6 | d[3]);
    out.Commit(3);
  }
  out.Flush();
  bytes.resize(length);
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
          const uint8_t digit = hex::kValues[Byte(text[start + k])];
          if (digit == hex::kNotHex) {
            number = 0;
            break;
          }
          number = number << 4 | digit;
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

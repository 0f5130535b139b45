// The document text form and the text cursors it runs on. A cursor is a scanner (position, mark,
// moves over character sets, reads between mark and position) plus a two-pass writer (estimate,
// allocate, write, finish). The reader and the writer are templates over the cursor type, so every
// cursor with these operations runs the same code: TStringParser here, a stream cursor elsewhere.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/UnitXmlDoc.h"

namespace qv {

// A set of 8-bit characters.
class TTokenSet {
public:
  constexpr TTokenSet() = default;
  constexpr explicit TTokenSet(std::string_view Chars) {
    for (char c : Chars) members_[static_cast<uint8_t>(c)] = true;
  }
  constexpr TTokenSet& AddRange(char First, char Last) {
    for (int c = static_cast<uint8_t>(First); c <= static_cast<uint8_t>(Last); ++c) members_[c] = true;
    return *this;
  }
  constexpr bool operator[](uint8_t c) const { return members_[c]; }

private:
  bool members_[256] = {};
};

class TGenericParser {
public:
  virtual ~TGenericParser() = default;
  virtual void Mark() = 0;
  virtual void MoveWhile(const TTokenSet& Tokens) = 0;
  virtual void MoveUntil(const TTokenSet& Tokens) = 0;
  virtual void MoveOffset(int AOffset) = 0;
  virtual bool IsToken(const TTokenSet& Tokens) = 0;
  virtual bool ValidPos() = 0;
  virtual std::string Read() = 0;
  virtual void Estimate(int64_t ASize) = 0;
  virtual void Write(std::string_view AStr) = 0;
  virtual void Allocate() = 0;
  virtual void Finish() = 0;
};

// A cursor over a text variable. Reading: the first NUL ends the text, and moves never leave it.
// Writing: appends to the text, which Allocate empties and sizes to the estimate.
class TStringParser final : public TGenericParser {
public:
  TStringParser() = default;
  void SetData(std::string& AStr) {
    vStr = &AStr;
    Bind(AStr);
  }
  // For reading only: the text must outlive the cursor and stay as it is.
  void SetReadOnlyData(std::string_view AText) {
    vStr = nullptr;
    Bind(AText);
  }

  void Mark() override {
    vMark = vPos;
    vMayHoldNul = false;
  }
  bool ValidPos() override { return vPos < vEndPos && vText[vPos] != '\0'; }
  bool IsToken(const TTokenSet& Tokens) override {
    return Tokens[vPos < vEndPos ? static_cast<uint8_t>(vText[vPos]) : 0];
  }
  void MoveWhile(const TTokenSet& Tokens) override {
    const char* text = vText;
    size_t pos = vPos;
    while (pos < vEndPos) {
      const uint8_t c = static_cast<uint8_t>(text[pos]);
      if (c == 0 || !Tokens[c]) break;
      ++pos;
    }
    vPos = pos;
  }
  void MoveUntil(const TTokenSet& Tokens) override {
    const char* text = vText;
    size_t pos = vPos;
    while (pos < vEndPos) {
      const uint8_t c = static_cast<uint8_t>(text[pos]);
      if (c == 0 || Tokens[c]) break;
      ++pos;
    }
    vPos = pos;
  }
  // Moves stay inside the text, however far they are asked to go.
  void MoveOffset(int AOffset) override {
    if (!ValidPos()) return;
    if (AOffset > 1 || AOffset < -1) vMayHoldNul = true;  // other moves never pass a NUL
    const int64_t to = static_cast<int64_t>(vPos) + AOffset;
    vPos = to < 0 ? 0 : std::min(static_cast<size_t>(to), vEndPos);
  }
  std::string Read() override { return std::string(ReadView()); }
  // What Read gives, without copying; valid until the text changes.
  // For a reader's loops that scan the text themselves: the text, the position, the end.
  const char* RawText() const { return vText; }
  size_t RawPos() const { return vPos; }
  size_t RawEnd() const { return vEndPos; }
  void SetRawPos(size_t Pos) {
    vMark = vPos = std::min(Pos, vEndPos);
    vMayHoldNul = false;
  }
  std::string_view ReadView() {
    const size_t end = std::min(vPos, vEndPos);
    if (end <= vMark) return {};
    const char* from = vText + vMark;
    const void* nul = vMayHoldNul ? std::memchr(from, 0, end - vMark) : nullptr;
    return {from, nul ? static_cast<size_t>(static_cast<const char*>(nul) - from) : end - vMark};
  }

  void Estimate(int64_t ASize) override { vEstimative += ASize; }
  void Write(std::string_view AStr) override {
    vStr->append(AStr);
    vSize = vPos = vStr->size();
    vText = vStr->data();
  }
  void Allocate() override {
    vStr->clear();
    if (vEstimative > 0) vStr->reserve(static_cast<size_t>(vEstimative));
    vSize = vPos = 0;
  }
  void Finish() override { vStr->resize(vSize); }
  // Writes Bytes in the xml form of the codec family.
  void WriteXml(std::string_view Bytes);
  void WriteRepeat(char C, size_t Count) {
    vStr->append(Count, C);
    vSize = vPos = vStr->size();
    vText = vStr->data();
  }

private:
  void Bind(std::string_view AText) {
    vText = AText.data();
    vMark = vPos = 0;
    vSize = vEndPos = AText.size();
    vMayHoldNul = false;
  }
  std::string* vStr = nullptr;
  const char* vText = nullptr;
  size_t vMark = 0;
  size_t vPos = 0;
  size_t vEndPos = 0;
  size_t vSize = 0;
  int64_t vEstimative = 0;
  bool vMayHoldNul = false;  // a move since the mark may have passed a NUL
};

// A byte stream read and written at explicit offsets.
class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t Size() const = 0;
  // Grows with zero bytes or cuts.
  virtual void SetSize(int64_t ASize) = 0;
  // The byte at Offset, or -1 outside the stream.
  virtual int ReadByteAt(int64_t Offset) const = 0;
  // Up to Count bytes from Offset; fewer where the stream ends.
  virtual std::string ReadAt(int64_t Offset, int64_t Count) const = 0;
  // Writes at Offset, growing the stream as needed; the number of bytes written.
  virtual int64_t WriteAt(int64_t Offset, std::string_view Bytes) = 0;
};

class TMemoryStream final : public TStream {
public:
  explicit TMemoryStream(std::string ABytes = {}) : vBytes(std::move(ABytes)) {}
  const std::string& Bytes() const { return vBytes; }
  int64_t Size() const override { return static_cast<int64_t>(vBytes.size()); }
  void SetSize(int64_t ASize) override { vBytes.resize(static_cast<size_t>(std::max<int64_t>(ASize, 0))); }
  int ReadByteAt(int64_t Offset) const override {
    return Offset >= 0 && Offset < Size() ? static_cast<uint8_t>(vBytes[static_cast<size_t>(Offset)]) : -1;
  }
  std::string ReadAt(int64_t Offset, int64_t Count) const override;
  int64_t WriteAt(int64_t Offset, std::string_view Bytes) override;

private:
  std::string vBytes;
};

// A cursor over a stream, with 32-bit byte offsets. Reading differs from the string cursor: a NUL
// byte is an ordinary character, and a token that runs up to the end of the stream reads as ''.
// Writing starts at the size the stream had when it was bound.
class TStreamParser final : public TGenericParser {
public:
  static constexpr int64_t kMaxStreamSize = INT32_MAX;

  TStreamParser() = default;
  // False, leaving the cursor unbound, for a stream too large for its offsets.
  bool SetData(TStream& AStream);

  void Mark() override { vMark = vPos; }
  bool ValidPos() override { return vPos < vSize; }
  bool IsToken(const TTokenSet& Tokens) override {
    const int c = ValidPos() ? vStream->ReadByteAt(vPos) : -1;
    return c >= 0 && Tokens[static_cast<uint8_t>(c)];
  }
  void MoveWhile(const TTokenSet& Tokens) override {
    while (ValidPos() && IsToken(Tokens)) ++vPos;
  }
  void MoveUntil(const TTokenSet& Tokens) override {
    while (ValidPos() && !IsToken(Tokens)) ++vPos;
  }
  // Moves stay inside the stream, however far they are asked to go.
  void MoveOffset(int AOffset) override {
    if (!ValidPos()) return;
    vPos = static_cast<int32_t>(std::clamp<int64_t>(int64_t{vPos} + AOffset, 0, vSize));
  }
  std::string Read() override {
    if (!ValidPos() || vPos - vMark < 1) return {};
    return vStream->ReadAt(vMark, vPos - vMark);
  }

  void Estimate(int64_t ASize) override { vEstimative += ASize; }
  // Raises std::length_error when the text would outgrow the cursor's offsets.
  void Write(std::string_view AStr) override;
  void Allocate() override;
  void Finish() override;

private:
  TStream* vStream = nullptr;
  int32_t vMark = 0;
  int32_t vPos = 0;
  int32_t vSize = 0;
  int64_t vEstimative = 0;
};

// The error that ends the parse of one element (a start tag without a quoted attribute value, an
// element nested too deeply).
class EParseError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace textform {

inline constexpr TTokenSet kNameChars =
    TTokenSet("!#$%&()*+,-.:;?@_").AddRange('0', '9').AddRange('A', 'Z').AddRange('a', 'z');
inline constexpr TTokenSet kBlanks{"\t\n\r "};
inline constexpr TTokenSet kRunEnd{"\t\n\r<"};
inline constexpr TTokenSet kLess{"<"};
inline constexpr TTokenSet kGreater{">"};
inline constexpr TTokenSet kSlash{"/"};
inline constexpr TTokenSet kSlashOrGreater{"/>"};
inline constexpr TTokenSet kQuotes{"\"'"};
inline constexpr TTokenSet kDoubleQuote{"\""};
inline constexpr TTokenSet kSingleQuote{"'"};

// Scans of a text in memory for the reader's own loops: each gives the first position from P on,
// before End, where its token ends (End when the text ends first). Where the machine has 16-byte
// compares, a block of 16 bytes is looked at at once while the whole block lies in the text; the
// rest byte by byte with the character sets above, which define what each scan stops at.
namespace scan {

#if defined(__SSE2__)
inline __m128i Block(const char* At) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(At)); }
inline __m128i Bytes(char C) { return _mm_set1_epi8(C); }
inline uint32_t Mask(__m128i Hits) { return static_cast<uint32_t>(_mm_movemask_epi8(Hits)); }
// Bytes that are no name character (NUL, blanks and every byte from 128 up included).
inline uint32_t NotNameMask(__m128i X) {
  const auto eq = [&](char c) { return _mm_cmpeq_epi8(X, Bytes(c)); };
  const auto within = [&](char first, char last) {
    return _mm_and_si128(_mm_cmpgt_epi8(X, Bytes(static_cast<char>(first - 1))),
                         _mm_cmplt_epi8(X, Bytes(static_cast<char>(last + 1))));
  };
  __m128i out = _mm_cmplt_epi8(X, Bytes('!'));  // signed: 128 and above too
  out = _mm_or_si128(out, _mm_or_si128(eq('"'), eq('\'')));
  out = _mm_or_si128(out, _mm_or_si128(eq('/'), eq('`')));
  out = _mm_or_si128(out, _mm_or_si128(within('<', '>'), within('[', '^')));
  out = _mm_or_si128(out, _mm_cmpgt_epi8(X, Bytes('z')));
  return Mask(out);
}
#endif

inline constexpr size_t kBlock = 16;

#if defined(__SSE2__)
// Moves P over whole blocks that hold none of the bytes StopsOf marks; true when P stopped at such
// a byte. Entity is set when an "&" comes before that byte.
template <class Stops>
[[gnu::always_inline]] inline bool OverBlocks(const char* T, size_t& P, size_t End, bool& Entity, Stops StopsOf) {
  for (; P + kBlock <= End; P += kBlock) {
    const __m128i x = Block(T + P);
    const uint32_t stop = StopsOf(x);
    const uint32_t amps = Mask(_mm_cmpeq_epi8(x, Bytes('&')));
    if (stop) {
      const uint32_t at = static_cast<uint32_t>(__builtin_ctz(stop));
      if (amps & ((1u << at) - 1)) Entity = true;
      P += at;
      return true;
    }
    if (amps) Entity = true;
  }
  return false;
}
#endif

// A text run: up to TAB, LF, CR, "<" or NUL. Entity is set when the run holds an "&".
inline size_t RunEnd(const char* T, size_t P, size_t End, bool& Entity) {
#if defined(__SSE2__)
  if (OverBlocks(T, P, End, Entity, [](__m128i x) {
        return Mask(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes('\t')), _mm_cmpeq_epi8(x, Bytes('\n'))),
                                 _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes('\r')), _mm_cmpeq_epi8(x, Bytes('<'))),
                                              _mm_cmpeq_epi8(x, _mm_setzero_si128()))));
      }))
    return P;
#endif
  for (; P < End; ++P) {
    const uint8_t c = static_cast<uint8_t>(T[P]);
    if (c == 0 || kRunEnd[c]) break;
    if (c == '&') Entity = true;
  }
  return P;
}

// Up to Stop or NUL: the ">" of an end tag, the "<" of a start tag.
inline size_t Until(const char* T, size_t P, size_t End, char Stop) {
#if defined(__SSE2__)
  for (; P + kBlock <= End; P += kBlock) {
    const __m128i x = Block(T + P);
    const uint32_t stop = Mask(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes(Stop)), _mm_cmpeq_epi8(x, _mm_setzero_si128())));
    if (stop) return P + static_cast<uint32_t>(__builtin_ctz(stop));
  }
#endif
  while (P < End && T[P] != '\0' && T[P] != Stop) ++P;
  return P;
}

// A quoted value: up to its closing Quote or NUL. Entity is set when the value holds an "&". Most
// values of a request are a byte or two: their first bytes one at a time, longer ones by blocks.
[[gnu::always_inline]] inline size_t QuotedEnd(const char* T, size_t P, size_t End, char Quote, bool& Entity) {
  for (const size_t first = std::min(End, P + 4); P < first; ++P) {
    if (T[P] == '\0' || T[P] == Quote) return P;
    if (T[P] == '&') Entity = true;
  }
#if defined(__SSE2__)
  if (OverBlocks(T, P, End, Entity, [Quote](__m128i x) {
        return Mask(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes(Quote)), _mm_cmpeq_epi8(x, _mm_setzero_si128())));
      }))
    return P;
#endif
  for (; P < End && T[P] != '\0' && T[P] != Quote; ++P)
    if (T[P] == '&') Entity = true;
  return P;
}

// Over a name: up to the first byte that is no name character. Entity is set when the name holds
// an "&".
[[gnu::always_inline]] inline size_t NameEnd(const char* T, size_t P, size_t End, bool& Entity) {
#if defined(__SSE2__)
  if (OverBlocks(T, P, End, Entity, NotNameMask)) return P;
#endif
  for (; P < End && kNameChars[static_cast<uint8_t>(T[P])]; ++P)
    if (T[P] == '&') Entity = true;
  return P;
}

// Over TAB, LF, CR and blanks.
inline size_t BlanksEnd(const char* T, size_t P, size_t End) {
#if defined(__SSE2__)
  // Mostly a line end and a few TABs: a block only when the first bytes are all blanks.
  if (P + kBlock <= End && kBlanks[static_cast<uint8_t>(T[P])]) {
    for (; P + kBlock <= End; P += kBlock) {
      const __m128i x = Block(T + P);
      const __m128i blanks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, Bytes('\t')), _mm_cmpeq_epi8(x, Bytes('\n'))),
                                          _mm_or_si128(_mm_cmpeq_epi8(x, Bytes('\r')), _mm_cmpeq_epi8(x, Bytes(' '))));
      if (const uint32_t other = ~Mask(blanks) & 0xFFFF) return P + static_cast<uint32_t>(__builtin_ctz(other));
    }
  }
#endif
  while (P < End && kBlanks[static_cast<uint8_t>(T[P])]) ++P;
  return P;
}

}  // namespace scan

// Names and values are mostly a few bytes: loops and fixed-size moves beat calls to the C library.
inline bool HoldsEntity(std::string_view Text) {
  for (char c : Text)
    if (c == '&') return true;
  return false;
}

// Assigns B to a text that is mostly empty and too small for it: made whole at its size, which
// costs less than growing it in place.
inline void AssignText(std::string& A, std::string_view B) {
  if (A.capacity() < B.size())
    A = std::string(B);
  else
    A.assign(B);
}

// Short texts as two overlapping words of a fixed size, so a name compares without a loop.
[[gnu::always_inline]] inline bool SameBytes(std::string_view A, std::string_view B) {
  const size_t n = A.size();
  if (n != B.size()) return false;
  const char* a = A.data();
  const char* b = B.data();
  const auto same = [&](size_t at, auto word) {
    decltype(word) x, y;
    std::memcpy(&x, a + at, sizeof x);
    std::memcpy(&y, b + at, sizeof y);
    return x == y;
  };
  if (n >= 8 && n <= 16) return same(0, uint64_t{}) && same(n - 8, uint64_t{});
  if (n >= 4 && n < 8) return same(0, uint32_t{}) && same(n - 4, uint32_t{});
  if (n < 4) return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
  return std::memcmp(a, b, n) == 0;
}

// Writes the bytes of From at To; short runs as two overlapping moves of a fixed size.
[[gnu::always_inline]] inline void CopyBytes(char* To, std::string_view From) {
  const char* from = From.data();
  const size_t n = From.size();
  if (n >= 8 && n <= 16) {
    std::memcpy(To, from, 8);
    std::memcpy(To + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(To, from, 4);
    std::memcpy(To + n - 4, from + n - 4, 4);
  } else if (n > 0 && n < 4) {
    To[0] = from[0];
    To[n / 2] = from[n / 2];
    To[n - 1] = from[n - 1];
  } else if (n > 16) {
    std::memcpy(To, from, n);
  }
}

// The word of an "_enctype" attribute that means the xml form ('' does too).
bool IsXmlWord(std::string_view Word);
bool IsEncTypeName(std::string_view Name);
// Decoding that fails keeps the raw text.
void DecodeXmlTo(std::string_view Raw, std::string& Out);
// The same for a text that holds no NUL; false, Out untouched, when it does not decode.
bool DecodeEntitiesTo(std::string_view Text, std::string& Out);
void DecodeWithTo(std::string_view Raw, std::string_view Word, std::string& Out);
void EncodeWith(std::string_view Bytes, std::string_view Word, std::string& Out);
void AppendXml(std::string_view Bytes, std::string& Out);
int32_t LengthAttribute(std::string_view Raw);
// The writer's size estimate for Length characters written with a codec word.
int64_t EstimateText(size_t Length, std::string_view Word);

// How a value goes into the text so that the reader takes it back whole. A text run ends at TAB,
// CR, LF and "<", blanks before it are skipped and NUL ends the text, while the qvn64 alphabet
// holds "<" and the html and json forms leave such characters (or do not decode back to the
// value), so the codec's text is written only when it reads back; qvn64 text has its "<" escaped,
// and any other value is written raw behind its length.
enum class TValueWay {
  Xml,            // in the xml form
  Raw,            // unconverted: a "length" word wrote the length already, or "none"
  Text,           // the Text of the codec
  RawWithLength,  // unconverted, with a "_length" attribute
};
struct TValuePlan {
  TValueWay Way = TValueWay::Xml;
  std::string Text;
};
// Word: the codec word the writer's rules give; ReaderWord: the first "_enctype" written, which is
// the one the reader decodes with ('' when none is written); LengthWritten: a "length" word wrote
// a "_length" attribute.
TValuePlan PlanValue(std::string_view Value, std::string_view Word, std::string_view ReaderWord, bool LengthWritten);

template <class TCursor>
std::string_view ReadToken(TCursor& Parser, std::string& Buffer) {
  if constexpr (requires { Parser.ReadView(); }) {
    return Parser.ReadView();
  } else {
    Buffer = Parser.Read();
    return Buffer;
  }
}

template <class TCursor>
void WriteXml(TCursor& Parser, std::string_view Bytes) {
  if constexpr (requires { Parser.WriteXml(Bytes); }) {
    Parser.WriteXml(Bytes);
  } else {
    std::string text;
    AppendXml(Bytes, text);
    Parser.Write(text);
  }
}

template <class TCursor>
void WriteTabs(TCursor& Parser, int Count) {
  if (Count <= 0) return;
  if constexpr (requires { Parser.WriteRepeat('\t', size_t{}); }) {
    Parser.WriteRepeat('\t', static_cast<size_t>(Count));
  } else {
    static constexpr char kTabs[] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
    for (; Count > 0; Count -= 16) Parser.Write(std::string_view(kTabs, std::min(Count, 16)));
  }
}

// Packed attributes: a count, then each attribute as a head byte (see below), the name's bytes
// when it is not in the table, and the value's bytes; lengths in groups of seven bits, low first.
// The blocks are written by the reader of this process, so they are trusted.
// Writes the length N at Out: the number of bytes written.
inline size_t PutPackedLength(char* Out, size_t N) {
  size_t at = 0;
  for (; N >= 128; N >>= 7) Out[at++] = static_cast<char>((N & 127) | 128);
  Out[at++] = static_cast<char>(N);
  return at;
}
inline size_t PackedLengthBytes(size_t N) {
  size_t bytes = 1;
  for (; N >= 128; N >>= 7) ++bytes;
  return bytes;
}

// Names that many nodes bear (the attributes of DER elements) are packed as their number in this
// table.
inline constexpr std::string_view kPackedNames[] = {"Value", "Binary", "Unused", "Tag", "Inexact"};
inline constexpr size_t kPackedNameCount = std::size(kPackedNames);

// Attributes that DER elements bear by the hundred thousand, each packed as its head alone.
struct TPackedPair {
  std::string_view Name, Value;
};
inline constexpr TPackedPair kPackedPairs[] = {{"Binary", "1"}, {"Inexact", "1"}};
inline constexpr size_t kPackedPairCount = std::size(kPackedPairs);

// The head byte: below kShortHeads a name of the table (head / kShortValue) with a short value of
// head % kShortValue bytes; then a name of the table whose value's length follows; then the pairs;
// then a name of head - kLiteralHeads bytes, the last head giving that length after it; the
// value's length follows such a name. Most DER attributes (a digit, an identifier, a stamp) take
// no byte beyond the head.
inline constexpr size_t kShortValue = 32;
inline constexpr size_t kShortHeads = kPackedNameCount * kShortValue;
inline constexpr size_t kLongHeads = kShortHeads + kPackedNameCount;
inline constexpr size_t kLiteralHeads = kLongHeads + kPackedPairCount;
inline constexpr size_t kLastHead = 255;
static_assert(kLiteralHeads < kLastHead);

// The first bytes of those names: it settles most names of a request at one look.
inline constexpr std::array<bool, 256> kPackedNameStarts = [] {
  std::array<bool, 256> starts{};
  for (std::string_view name : kPackedNames) starts[static_cast<uint8_t>(name[0])] = true;
  return starts;
}();

// The number of Name in the table, or kPackedNameCount.
inline size_t PackedNameIndex(std::string_view Name) {
  if (!Name.empty() && kPackedNameStarts[static_cast<uint8_t>(Name[0])])
    for (size_t i = 0; i < kPackedNameCount; ++i)
      if (Name == kPackedNames[i]) return i;
  return kPackedNameCount;
}

// One attribute as a block holds it.
class TPackedEntry {
public:
  TPackedEntry(std::string_view Name, std::string_view Value) : Value_(Value) {
    const size_t index = PackedNameIndex(Name);
    if (index < kPackedNameCount) {
      for (size_t i = 0; i < kPackedPairCount; ++i)
        if (Name == kPackedPairs[i].Name && Value == kPackedPairs[i].Value) {
          Lead_[LeadSize_++] = static_cast<char>(kLongHeads + i);
          Value_ = {};
          return;
        }
      if (Value.size() < kShortValue) {
        Lead_[LeadSize_++] = static_cast<char>(index * kShortValue + Value.size());
        return;
      }
      Lead_[LeadSize_++] = static_cast<char>(kShortHeads + index);
    } else {
      Name_ = Name;
      if (Name.size() < kLastHead - kLiteralHeads) {
        Lead_[LeadSize_++] = static_cast<char>(kLiteralHeads + Name.size());
      } else {
        Lead_[LeadSize_++] = static_cast<char>(kLastHead);
        LeadSize_ += PutPackedLength(Lead_ + LeadSize_, Name.size());
      }
    }
    TailSize_ = PutPackedLength(Tail_, Value.size());
  }
  size_t Size() const { return LeadSize_ + Name_.size() + TailSize_ + Value_.size(); }
  // Writes the entry's Size bytes at At.
  void Put(char* At) const {
    for (std::string_view piece : {std::string_view(Lead_, LeadSize_), Name_, std::string_view(Tail_, TailSize_), Value_}) {
      CopyBytes(At, piece);
      At += piece.size();
    }
  }

private:
  char Lead_[11];
  size_t LeadSize_ = 0;
  std::string_view Name_;
  char Tail_[10];
  size_t TailSize_ = 0;
  std::string_view Value_;
};

class TPackedReader {
public:
  explicit TPackedReader(const char* Block) : Start_(Block), P_(Block) {
    Count_ = Length();
    Entries_ = P_;
  }
  size_t Count() const { return Count_; }
  // The first entry, past the count.
  const char* Entries() const { return Entries_; }
  bool Next(std::string_view& Name, std::string_view& Value) {
    if (Count_ == 0) return false;
    --Count_;
    const size_t head = static_cast<uint8_t>(*P_++);
    size_t n;
    if (head < kShortHeads) {
      Name = kPackedNames[head / kShortValue];
      n = head % kShortValue;
    } else if (head < kLongHeads) {
      Name = kPackedNames[head - kShortHeads];
      n = Length();
    } else if (head < kLiteralHeads) {
      Name = kPackedPairs[head - kLongHeads].Name;
      Value = kPackedPairs[head - kLongHeads].Value;
      return true;
    } else {
      n = head < kLastHead ? head - kLiteralHeads : Length();
      Name = {P_, n};
      P_ += n;
      n = Length();
    }
    Value = {P_, n};
    P_ += n;
    return true;
  }
  // The bytes of the whole block.
  size_t Size() {
    std::string_view name, value;
    while (Next(name, value)) {
    }
    return static_cast<size_t>(P_ - Start_);
  }
  // Past the last entry read.
  const char* End() const { return P_; }

private:
  size_t Length() {
    size_t v = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t b = static_cast<uint8_t>(*P_++);
      v |= static_cast<size_t>(b & 127) << shift;
      if (!(b & 128)) return v;
    }
  }
  const char* Start_;
  const char* P_;
  const char* Entries_;
  size_t Count_;
};

struct TDecimal {
  explicit TDecimal(size_t N) { size = static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, N).ptr - digits); }
  std::string_view View() const { return {digits, size}; }
  char digits[24];
  size_t size;
};

}  // namespace textform

// Packed attributes first, then those in nodes; the empty "_enctype" a text run implies is not
// visited (the writer skips empty values).
template <class F>
void TXmlDoc::ForEachProperty(F&& Visit) const {
  if (varProperties.Packed()) {
    textform::TPackedReader reader(varProperties.Packed());
    std::string_view name, value;
    while (reader.Next(name, value)) Visit(name, value);
  }
  for (const TXmlDoc* a : varProperties) Visit(std::string_view(a->Name()), std::string_view(a->Value()));
}

// Reads the start tag into this node (cleared first, unless the reader has just made it). True when
// content follows it.
template <class TCursor>
bool TXmlDoc::ReadStartTag(TCursor& P, bool& LengthValue, TParseScratch& Scratch, bool Made) {
  using namespace textform;
  if (!Made && ((varFlags & kIndexed) || !IsBlank())) Clear();
  // What was read stays when the tag breaks off.
  struct TAdopt {
    TXmlDoc& Node;
    TParseScratch& Scratch;
    bool Done = false;
    ~TAdopt() {
      if (Done) return;
      try {
        Node.AdoptPackedProperties(Scratch);
      } catch (...) {
      }
    }
  } adopt{*this, Scratch};
  std::string nameBuffer, valueBuffer;
  if (P.ValidPos()) {
    std::string_view name;
    bool entity = false;
    if constexpr (requires { P.RawText(); }) {
      // Up to "<", over it, then the name: the cursor's moves, over the text itself.
      const char* const t = P.RawText();
      const size_t end = P.RawEnd();
      size_t p = scan::Until(t, P.RawPos(), end, '<');
      if (p < end && t[p] != '\0') ++p;
      const size_t from = p;
      p = scan::NameEnd(t, p, end, entity);
      P.SetRawPos(p);
      name = std::string_view(t + from, p - from);
    } else {
      P.MoveUntil(kLess);
      P.MoveOffset(1);
      P.Mark();
      P.MoveWhile(kNameChars);
      name = ReadToken(P, nameBuffer);
      entity = HoldsEntity(name);
    }
    if (entity) {
      DecodeXmlTo(name, Scratch.Name);
      name = Scratch.Name;
    }
    if (varFlags & kIndexed)
      SetName(name);
    else
      AssignParsedName(name, Scratch);
  }
  int32_t length = 0;
  if constexpr (requires { P.RawText(); }) {
    // The loop below over the text itself, with the position in a register: what a request is
    // mostly made of. A NUL ends the text as it does for the cursor's moves.
    const char* const t = P.RawText();
    const size_t end = P.RawEnd();
    size_t p = P.RawPos();
    const auto valid = [&] { return p < end && t[p] != '\0'; };
    while (valid()) {
      const uint8_t c = static_cast<uint8_t>(t[p]);
      if (c == '/' || c == '>') break;
      if (!kNameChars[c]) {
        ++p;
        continue;
      }
      size_t from = p;
      bool nameEntity = false;
      p = scan::NameEnd(t, p, end, nameEntity);  // NUL is no name character
      const std::string_view name(t + from, p - from);
      while (valid() && !kQuotes[static_cast<uint8_t>(t[p])]) ++p;
      if (!valid()) {
        P.SetRawPos(p);
        throw EParseError("attribute without a quoted value");
      }
      const char quote = t[p++];
      from = p;
      bool valueEntity = false;
      p = scan::QuotedEnd(t, p, end, quote, valueEntity);
      const std::string_view raw(t + from, p - from);
      if (valid()) ++p;
      if (name == "_length") {
        length = LengthAttribute(raw);
        continue;
      }
      PackParsedProperty(name, raw, nameEntity, valueEntity, Scratch);
    }
    adopt.Done = true;
    if (!Scratch.Run.Idle()) AdoptPackedProperties(Scratch);
    // The loop stops at "/", ">" or the end of the text.
    if (!valid()) {
      P.SetRawPos(p);
      return false;
    }
    if (t[p] == '/') {
      p = scan::Until(t, p + 1, end, '>');
      if (p < end && t[p] != '\0') ++p;
      P.SetRawPos(p);
      return false;
    }
    P.SetRawPos(p + 1);
    if (length > 0) {
      P.MoveOffset(length);
      AssignValue(ReadToken(P, valueBuffer));
      LengthValue = true;
    }
    return true;
  }
  while (P.ValidPos()) {
    if (P.IsToken(kSlashOrGreater)) break;
    if (!P.IsToken(kNameChars)) {
      P.MoveOffset(1);
      continue;
    }
    P.Mark();
    P.MoveWhile(kNameChars);
    const std::string_view name = ReadToken(P, nameBuffer);
    P.MoveUntil(kQuotes);
    P.Mark();
    P.MoveOffset(1);
    const std::string_view quote = ReadToken(P, valueBuffer);
    if (quote.empty()) throw EParseError("attribute without a quoted value");
    const TTokenSet& closing = quote[0] == '"' ? kDoubleQuote : kSingleQuote;
    P.Mark();
    P.MoveUntil(closing);
    const std::string_view raw = ReadToken(P, valueBuffer);
    P.MoveOffset(1);
    if (name == "_length") {
      length = LengthAttribute(raw);
      continue;
    }
    PackParsedProperty(name, raw, Scratch);
  }
  adopt.Done = true;
  AdoptPackedProperties(Scratch);
  if (!P.ValidPos()) return false;
  if (P.IsToken(kSlash)) {
    P.MoveOffset(1);
    P.MoveUntil(kGreater);
    P.MoveOffset(1);
    return false;
  }
  P.MoveOffset(1);
  if (length > 0) {
    P.Mark();
    P.MoveOffset(length);
    AssignValue(ReadToken(P, valueBuffer));
    LengthValue = true;
  }
  return true;
}

template <class TCursor>
void TXmlDoc::ReadNode(TCursor& P, bool ChildrenOnly) {
  using namespace textform;
  struct TFrame {
    TXmlDoc* Node;
    bool LengthValue;  // the value came from "_length"; text runs do not replace it
    // The codec word of the element's text runs, looked up at its first run: the attributes are
    // all read by then, and scanning them again for every run would make reading quadratic.
    const std::string* Word = nullptr;
    size_t FirstChild = 0;  // where the element's children begin in the scratch's list
  };
  const TParseBudgetScope budget;
  TParseScratch scratch;
  scratch.Budget = CurrentParseBudget();
  // The open elements, innermost last. Every one still open when the parse ends, by an error or
  // not, takes the children read.
  struct TOpen {
    explicit TOpen(TParseScratch& S) : Frames(64), Scratch(S) {}
    TOpen(const TOpen&) = delete;
    TOpen& operator=(const TOpen&) = delete;
    ~TOpen() {
      while (Depth > 0) {
        const TFrame top = pop_back();
        try {
          top.Node->AdoptParsedChildren(Scratch, top.FirstChild);
        } catch (...) {
        }
      }
    }
    bool empty() const { return Depth == 0; }
    size_t size() const { return Depth; }
    TFrame& back() { return Frames[Depth - 1]; }
    void push_back(const TFrame& Frame) {
      if (Depth == Frames.size()) Frames.resize(2 * Depth);
      Frames[Depth++] = Frame;
    }
    TFrame pop_back() { return Frames[--Depth]; }
    std::vector<TFrame> Frames;
    size_t Depth = 0;
    TParseScratch& Scratch;
  } stack(scratch);
  // Ends the innermost open element: its children join it, and it joins its parent.
  const auto closeTop = [&] {
    const TFrame top = stack.pop_back();
    if (top.FirstChild < scratch.Children.size()) top.Node->AdoptParsedChildren(scratch, top.FirstChild);
    if (!stack.empty()) stack.back().Node->EndParsedChild(top.Node, scratch);
  };
  if (ChildrenOnly) {
    ClearChildren();
    if (!P.ValidPos()) return;
    if (P.IsToken(kSlash)) {
      P.MoveOffset(1);
      P.MoveUntil(kGreater);
      P.MoveOffset(1);
      return;
    }
    stack.push_back({this, false});
  } else {
    bool lengthValue = false;
    if (!ReadStartTag(P, lengthValue, scratch)) return;
    stack.push_back({this, lengthValue});
  }
  // Where the text goes on from the cursor: its end, an end tag (passed), a start tag (the cursor
  // at its '<') or a text run. Over a text in memory, with loops of its own.
  enum class TNext { End, EndTag, StartTag, Run };
  const auto next = [&P]() -> TNext {
    if constexpr (requires { P.RawText(); }) {
      const char* const t = P.RawText();
      const size_t end = P.RawEnd();
      size_t p = P.RawPos();
      if (p >= end || t[p] == '\0') return TNext::End;
      p = scan::BlanksEnd(t, p, end);
      if (p + 1 < end && t[p] == '<' && t[p + 1] == '/') {
        p = scan::Until(t, p + 2, end, '>');
        if (p < end && t[p] != '\0') ++p;
        P.SetRawPos(p);
        return TNext::EndTag;
      }
      P.SetRawPos(p);
      return p < end && t[p] == '<' ? TNext::StartTag : TNext::Run;
    } else {
      if (!P.ValidPos()) return TNext::End;
      P.MoveWhile(kBlanks);
      if (!P.IsToken(kLess)) return TNext::Run;
      P.MoveOffset(1);
      if (P.IsToken(kSlash)) {
        P.MoveUntil(kGreater);
        P.MoveOffset(1);
        return TNext::EndTag;
      }
      P.MoveOffset(-1);
      return TNext::StartTag;
    }
  };
  std::string buffer;
  while (!stack.empty()) {
    try {
      while (!stack.empty()) {
        TXmlDoc* node = stack.back().Node;
        const bool lengthValue = stack.back().LengthValue;
        const TNext at = next();
        if (at == TNext::End || at == TNext::EndTag) {
          closeTop();
          continue;
        }
        if (at == TNext::StartTag) {
          TXmlDoc* child = node->NewParsedChild(scratch);
          stack.push_back({child, false, nullptr, scratch.Children.size()});
          bool childLength = false;
          if (!child->ReadStartTag(P, childLength, scratch, true)) {
            closeTop();
            continue;
          }
          stack.back().LengthValue = childLength;
          // Too deep: the child's parse ends as with an error, after its start tag.
          if (stack.size() > static_cast<size_t>(kMaxDocumentDepth) + 1) closeTop();
          continue;
        }
        const std::string*& word = stack.back().Word;
        if constexpr (requires { P.RawText(); }) {
          const char* const t = P.RawText();
          const size_t from = P.RawPos();
          bool entity = false;
          const size_t to = scan::RunEnd(t, from, P.RawEnd(), entity);
          P.SetRawPos(to);
          if (!word) {
            // A node with no attributes, no value and no parts gains the empty "_enctype" at once.
            if (node->varProperties.Bare()) {
              node->varFlags |= kPhantomEncType;
              word = &NoText();
            } else {
              word = &node->EncTypeForTextRun();
            }
          }
          if (lengthValue) continue;
          const std::string_view raw(t + from, to - from);
          if (!word->empty() && !IsXmlWord(*word))
            DecodeWithTo(raw, *word, node->ValueRef());
          else if (!entity || !DecodeEntitiesTo(raw, node->ValueRef()))  // a run holds no NUL
            AssignText(node->ValueRef(), raw);
        } else {
          P.Mark();
          P.MoveUntil(kRunEnd);
          if (!word) word = &node->EncTypeForTextRun();
          const std::string_view raw = ReadToken(P, buffer);
          if (!lengthValue) DecodeWithTo(raw, *word, node->ValueRef());
        }
      }
    } catch (const EParseError&) {
      // The element on top ends here; its parent reads on from the cursor's position.
      if (stack.size() <= 1) throw;
      closeTop();
    }
  }
}

template <class TCursor, bool Estimating>
bool TXmlDoc::WriteStart(TCursor& P, int Level) const {
  using namespace textform;
  std::string_view word;        // the last "_enctype" with a value
  std::string_view readerWord;  // the first one written, which the reader decodes with
  bool lengthWritten = false;
  ForEachProperty([&](std::string_view name, std::string_view value) {
    if (value.empty() || !IsEncTypeName(name)) return;
    word = value;
    if (value == "none") return;
    if (readerWord.empty()) readerWord = value;
    if (value == "length") lengthWritten = true;
  });
  const bool hasValue = !Value().empty();
  const bool hasChildren = !varNodes.empty();
  if constexpr (Estimating) {
    const int fixed = hasValue ? (hasChildren ? Level + 6 : 6) : (hasChildren ? 8 : 4);
    int64_t size = Level + fixed + EstimateText(Name().size(), "xml");
    ForEachProperty([&](std::string_view name, std::string_view value) {
      if (!IsWrittenAttribute(name, value)) return;
      size += 4 + EstimateText(name.size() + value.size(), "xml");
      if (value == "length" && IsEncTypeName(name)) size += 11 + static_cast<int64_t>(TDecimal(Value().size()).size);
    });
    P.Estimate(size + EstimateText(Value().size(), word));
    return hasChildren;
  } else {
    TValuePlan plan;
    if (hasValue && (!word.empty() || lengthWritten)) plan = PlanValue(Value(), word, readerWord, lengthWritten);
    WriteTabs(P, Level);
    P.Write("<");
    textform::WriteXml(P, Name());
    ForEachProperty([&](std::string_view name, std::string_view value) {
      if (!IsWrittenAttribute(name, value)) return;
      P.Write(" ");
      // The reader takes a plain "_length" for the length of a raw value; escaped, it is a name.
      if (name == "_length")
        P.Write("&#x5F;length");
      else
        textform::WriteXml(P, name);
      P.Write("=\"");
      textform::WriteXml(P, value);
      P.Write("\"");
      if (value == "length" && IsEncTypeName(name)) {
        P.Write(" _length=\"");
        P.Write(TDecimal(Value().size()).View());
        P.Write("\"");
      }
    });
    if (plan.Way == TValueWay::RawWithLength) {
      P.Write(" _length=\"");
      P.Write(TDecimal(Value().size()).View());
      P.Write("\"");
    }
    if (hasValue) {
      P.Write(">");
      switch (plan.Way) {
        case TValueWay::Xml: textform::WriteXml(P, Value()); break;
        case TValueWay::Text: P.Write(plan.Text); break;
        case TValueWay::Raw:
        case TValueWay::RawWithLength: P.Write(Value()); break;
      }
      if (!hasChildren) {
        P.Write("</");
        textform::WriteXml(P, Name());
        P.Write(">\r\n");
      }
    } else {
      P.Write(hasChildren ? ">\r\n" : "/>\r\n");
    }
    return hasChildren;
  }
}

template <class TCursor>
void TXmlDoc::WriteEnd(TCursor& P, int Level) const {
  textform::WriteTabs(P, Level);
  P.Write("</");
  textform::WriteXml(P, Name());
  P.Write(">\r\n");
}

template <class TCursor, bool Estimating>
void TXmlDoc::WriteTree(TCursor& P, int Level, bool ChildrenOnly) const {
  struct TFrame {
    const TXmlDoc* Node;
    size_t Next;
    int Level;
  };
  std::vector<TFrame> stack;
  auto writeElement = [&](const TXmlDoc& root, int level) {
    if (root.template WriteStart<TCursor, Estimating>(P, level)) stack.push_back({&root, 0, level});
    while (!stack.empty()) {
      TFrame& top = stack.back();
      if (top.Next < top.Node->varNodes.size()) {
        const TXmlDoc* child = top.Node->varNodes[top.Next++];
        const int childLevel = top.Level + 1;
        if (child->IsSkippedChild()) continue;
        if (child->template WriteStart<TCursor, Estimating>(P, childLevel)) stack.push_back({child, 0, childLevel});
      } else {
        if constexpr (!Estimating) top.Node->WriteEnd(P, top.Level);
        stack.pop_back();
      }
    }
  };
  if (ChildrenOnly) {
    for (const TXmlDoc* child : varNodes)
      if (!child->IsSkippedChild()) writeElement(*child, Level);
  } else {
    writeElement(*this, Level);
  }
}

template <class TCursor>
void TXmlDoc::WriteNode(TCursor& P, int Level, bool Estimate, bool ChildrenOnly) const {
  if (Estimate)
    WriteTree<TCursor, true>(P, Level, ChildrenOnly);
  else
    WriteTree<TCursor, false>(P, Level, ChildrenOnly);
}

extern template void TXmlDoc::ReadNode<TStringParser>(TStringParser&, bool);
extern template void TXmlDoc::ReadNode<TGenericParser>(TGenericParser&, bool);
extern template void TXmlDoc::WriteNode<TStringParser>(TStringParser&, int, bool, bool) const;
extern template void TXmlDoc::WriteNode<TGenericParser>(TGenericParser&, int, bool, bool) const;
extern template void TXmlDoc::ReadNode<TStreamParser>(TStreamParser&, bool);
extern template void TXmlDoc::WriteNode<TStreamParser>(TStreamParser&, int, bool, bool) const;

}  // namespace qv

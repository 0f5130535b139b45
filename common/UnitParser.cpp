#include "common/UnitParser.h"

#include <cstring>
#include <exception>
#include <optional>

#include "common/UnitEncode.h"
#include "common/UnitFolderUtils.h"
#include "common/UnitListUtils.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformHex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "platform/PlatformPaths.h"

namespace qv {

void TStringParser::WriteXml(std::string_view Bytes) {
  XmlEncodeAppend(Bytes, *vStr);
  vSize = vPos = vStr->size();
  vText = vStr->data();
}

std::string TMemoryStream::ReadAt(int64_t Offset, int64_t Count) const {
  if (Offset < 0 || Count <= 0 || Offset >= Size()) return {};
  return vBytes.substr(static_cast<size_t>(Offset), static_cast<size_t>(std::min(Count, Size() - Offset)));
}

int64_t TMemoryStream::WriteAt(int64_t Offset, std::string_view Bytes) {
  if (Offset < 0) return 0;
  const size_t at = static_cast<size_t>(Offset);
  if (vBytes.size() < at + Bytes.size()) vBytes.resize(at + Bytes.size());
  vBytes.replace(at, Bytes.size(), Bytes);
  return static_cast<int64_t>(Bytes.size());
}

bool TStreamParser::SetData(TStream& AStream) {
  vStream = nullptr;
  vMark = vPos = vSize = 0;
  const int64_t size = AStream.Size();
  if (size < 0 || size > kMaxStreamSize) return false;
  vStream = &AStream;
  vSize = static_cast<int32_t>(size);
  return true;
}

void TStreamParser::Write(std::string_view AStr) {
  if (AStr.empty() || !vStream) return;
  if (static_cast<int64_t>(AStr.size()) > kMaxStreamSize - vSize)
    throw std::length_error("text too large for the stream cursor");
  const int64_t end = vSize + static_cast<int64_t>(AStr.size());
  if (vStream->Size() < end) vStream->SetSize(end);
  vSize += static_cast<int32_t>(vStream->WriteAt(vSize, AStr));
}

void TStreamParser::Allocate() {
  if (vStream) vStream->SetSize(std::clamp<int64_t>(vEstimative, 0, kMaxStreamSize));
}

void TStreamParser::Finish() {
  if (vStream) vStream->SetSize(vSize);
}

#if defined(QV_PROFILE_SERVICE) || defined(QV_PROFILE_CLOCK)
bool TXmlDoc::LoadFromFile(std::string_view FileName) {
  std::string bytes;
  try {
    if (!platform::ReadWholeFile(ExpandPathMacros(FileName), bytes, TStreamParser::kMaxStreamSize)) return false;
  } catch (const std::exception&) {
    return false;
  }
  TMemoryStream stream(std::move(bytes));
  TStreamParser parser;
  if (!parser.SetData(stream)) return false;
  try {
    ReadNode(parser, false);
  } catch (const std::exception&) {
    return false;  // what was read stays
  }
  return true;
}
#endif

namespace textform {

bool IsXmlWord(std::string_view Word) { return Word.empty() || (Word.size() == 3 && EqualText(Word, "xml")); }

bool IsEncTypeName(std::string_view Name) { return Name.size() == 8 && EqualText(Name, "_enctype"); }

// The xml form's decoding (XmlDecodeTo) in one pass into a buffer of the text's size, which the
// result never exceeds: each "&" and the five characters after it give the byte of the fourth and
// fifth as hexadecimal digits, and a "&" without them fails the whole text.
bool DecodeEntitiesTo(std::string_view Text, std::string& Out) {
  constexpr size_t kBlock = 16;
  char small[256 + kBlock];
  std::string large;
  char* const to = Text.size() + kBlock <= sizeof small ? small : (large.resize(Text.size() + kBlock), large.data());
  const char* p = Text.data();
  const char* const end = p + Text.size();
  char* o = to;
  for (;;) {
#if defined(__SSE2__)
    // Whole blocks are copied as they are looked at; the output has a block's room to spare.
    while (end - p >= static_cast<std::ptrdiff_t>(kBlock)) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
      const uint32_t amps = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8('&'))));
      const size_t n = amps ? static_cast<size_t>(__builtin_ctz(amps)) : kBlock;
      p += n;
      o += n;
      if (amps) break;
    }
#endif
    while (p < end && *p != '&') *o++ = *p++;
    if (p == end) break;
    if (end - p < 6) return false;
    const uint8_t hi = hex::ValueOf(p[3]), lo = hex::ValueOf(p[4]);
    if (hi == hex::kNotHex || lo == hex::kNotHex) return false;
    *o++ = static_cast<char>(hi << 4 | lo);
    p += 6;
  }
  AssignText(Out, std::string_view(to, static_cast<size_t>(o - to)));
  return true;
}

// The text ends at a NUL, as for XmlDecodeTo; a text that does not decode stays as it is.
void DecodeXmlTo(std::string_view Raw, std::string& Out) {
  if (!std::memchr(Raw.data(), '&', Raw.size())) {
    Out.assign(Raw);
    return;
  }
  std::string_view text = Raw;
  if (const void* nul = std::memchr(text.data(), 0, text.size()))
    text = text.substr(0, static_cast<size_t>(static_cast<const char*>(nul) - text.data()));
  if (!DecodeEntitiesTo(text, Out)) Out.assign(Raw);
}

void DecodeWithTo(std::string_view Raw, std::string_view Word, std::string& Out) {
  if (IsXmlWord(Word)) {
    DecodeXmlTo(Raw, Out);
    return;
  }
  std::string result(Raw);  // a decoding that fails leaves the raw text
  // The writer escapes the "<" of qvn64 text; no qvn64 character is "&", so nothing else changes.
  std::string unescaped;
  if (HoldsEntity(Raw) && EncodeTypeOfName(Word) == etQvn64) {
    DecodeXmlTo(Raw, unescaped);
    Raw = unescaped;
  }
  ConvertByName(Raw, Word, false, result);
  Out = std::move(result);
}

void EncodeWith(std::string_view Bytes, std::string_view Word, std::string& Out) {
  ConvertByName(Bytes, Word, true, Out);
}

void AppendXml(std::string_view Bytes, std::string& Out) { XmlEncodeAppend(Bytes, Out); }

int32_t LengthAttribute(std::string_view Raw) { return TextToIntDef(Raw, 0); }

namespace {

// The reader takes Text back as one text run: nothing in it ends the run or the text, and no blank
// leads it.
bool ReadsAsRun(std::string_view Text) {
  if (Text.empty() || Text[0] == ' ') return false;
  for (char c : Text)
    if (c == '\t' || c == '\n' || c == '\r' || c == '<' || c == '\0') return false;
  return true;
}

// Two words whose texts the reader decodes alike.
bool SameCodec(std::string_view A, std::string_view B) {
  if (IsXmlWord(A) || IsXmlWord(B)) return IsXmlWord(A) && IsXmlWord(B);
  return EncodeTypeOfName(A) == EncodeTypeOfName(B);  // -1 for two words that both copy
}

// Forms whose decoder gives back exactly the bytes their encoder took (etAuto: the "zm" of the
// programs' build, which writes hexbin2).
bool DecodesExactly(int Type) {
  return Type == etHexBin || Type == etMime64 || Type == etZm || Type == etQvn64 || Type == etAuto;
}

void EscapeLess(std::string& Text) {
  if (Text.find('<') == std::string::npos) return;
  std::string escaped;
  escaped.reserve(Text.size() + 16);
  for (char c : Text)
    if (c == '<')
      escaped += "&#x3C;";
    else
      escaped += c;
  Text = std::move(escaped);
}

}  // namespace

TValuePlan PlanValue(std::string_view Value, std::string_view Word, std::string_view ReaderWord, bool LengthWritten) {
  TValuePlan plan;
  if (LengthWritten) {
    plan.Way = TValueWay::Raw;
    return plan;
  }
  if (Word == "none" && ReaderWord.empty()) {
    plan.Way = TValueWay::Raw;  // the word is not written, and the reader takes the text as xml
    return plan;
  }
  if (!SameCodec(Word, ReaderWord)) {
    plan.Way = TValueWay::RawWithLength;
    return plan;
  }
  if (IsXmlWord(Word)) return plan;
  const int type = EncodeTypeOfName(Word);
  EncodeWith(Value, Word, plan.Text);
  if (type == etQvn64) EscapeLess(plan.Text);
  bool back = ReadsAsRun(plan.Text);
  if (back && type >= 0 && !DecodesExactly(type)) {
    std::string decoded;
    DecodeWithTo(plan.Text, ReaderWord, decoded);
    back = decoded == Value;
  }
  if (!back) {
    plan.Text.clear();
    plan.Way = TValueWay::RawWithLength;
    return plan;
  }
  plan.Way = TValueWay::Text;
  return plan;
}

int64_t EstimateText(size_t Length, std::string_view Word) {
  const int64_t n = static_cast<int64_t>(Length);
  if (Word.empty() || Word == "xml") return 4 * n;
  if (Word == "hexbin" || Word == "mime64" || Word == "qvn64") return 2 * n;
  return n;
}

}  // namespace textform

template void TXmlDoc::ReadNode<TStringParser>(TStringParser&, bool);
template void TXmlDoc::ReadNode<TGenericParser>(TGenericParser&, bool);
template void TXmlDoc::WriteNode<TStringParser>(TStringParser&, int, bool, bool) const;
template void TXmlDoc::WriteNode<TGenericParser>(TGenericParser&, int, bool, bool) const;
template void TXmlDoc::ReadNode<TStreamParser>(TStreamParser&, bool);
template void TXmlDoc::WriteNode<TStreamParser>(TStreamParser&, int, bool, bool) const;

}  // namespace qv

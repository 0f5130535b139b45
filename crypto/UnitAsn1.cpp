#include "crypto/UnitAsn1.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Hex.h"

namespace qv {
namespace {

// An unsigned number of any size: 32-bit limbs, least significant first; no limbs is zero.
class TBigNumber {
public:
  TBigNumber() = default;
  explicit TBigNumber(uint64_t V) {
    if (V) Limbs_.push_back(static_cast<uint32_t>(V));
    if (V >> 32) Limbs_.push_back(static_cast<uint32_t>(V >> 32));
  }
  bool IsZero() const { return Limbs_.empty(); }
  // Self := Self * M + A.
  void MulAdd(uint32_t M, uint32_t A) {
    uint64_t carry = A;
    for (uint32_t& limb : Limbs_) {
      const uint64_t t = uint64_t{limb} * M + carry;
      limb = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) Limbs_.push_back(static_cast<uint32_t>(carry));
  }
  void Add(const TBigNumber& B) {
    if (Limbs_.size() < B.Limbs_.size()) Limbs_.resize(B.Limbs_.size(), 0);
    uint64_t carry = 0;
    for (size_t i = 0; i < Limbs_.size(); ++i) {
      const uint64_t t = uint64_t{Limbs_[i]} + (i < B.Limbs_.size() ? B.Limbs_[i] : 0) + carry;
      Limbs_[i] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    if (carry) Limbs_.push_back(static_cast<uint32_t>(carry));
  }
  // Self := Self - S; Self must not be below S.
  void Subtract(uint32_t S) {
    uint64_t borrow = S;
    for (size_t i = 0; i < Limbs_.size() && borrow; ++i) {
      const uint64_t limb = Limbs_[i];
      Limbs_[i] = static_cast<uint32_t>(limb - borrow);
      borrow = limb < borrow ? 1 : 0;
    }
    Trim();
  }
  // Self := Self div D; gives Self mod D.
  uint32_t DivMod(uint32_t D) {
    uint64_t rem = 0;
    for (size_t i = Limbs_.size(); i-- > 0;) {
      const uint64_t cur = rem << 32 | Limbs_[i];
      Limbs_[i] = static_cast<uint32_t>(cur / D);
      rem = cur % D;
    }
    Trim();
    return static_cast<uint32_t>(rem);
  }
  std::string ToDecimal() const {
    if (IsZero()) return "0";
    TBigNumber n = *this;
    std::string out;
    while (!n.IsZero()) {
      uint32_t chunk = n.DivMod(1000000000);
      for (int i = 0; i < 9 && (chunk || !n.IsZero()); ++i) {
        out += static_cast<char>('0' + chunk % 10);
        chunk /= 10;
      }
    }
    return std::string(out.rbegin(), out.rend());
  }

private:
  void Trim() {
    while (!Limbs_.empty() && Limbs_.back() == 0) Limbs_.pop_back();
  }
  std::vector<uint32_t> Limbs_;
};

// One OID subidentifier: in Small while it fits 64 bits, else in Big.
struct TArc {
  TArc() = default;
  explicit TArc(uint64_t V) : Small(V) {}

  uint64_t Small = 0;
  bool IsBig = false;
  TBigNumber Big;

  void MulAdd(uint32_t M, uint32_t A) {
    if (!IsBig) {
      if (Small <= (UINT64_MAX - A) / M) {
        Small = Small * M + A;
        return;
      }
      Big = TBigNumber(Small);
      IsBig = true;
    }
    Big.MulAdd(M, A);
  }
  std::string ToDecimal() const {
    if (IsBig) return Big.ToDecimal();
    char buf[24];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, Small).ptr);
  }
  TBigNumber AsBig() const { return IsBig ? Big : TBigNumber(Small); }
};

TArc ReadArcValue(std::string_view Bytes, size_t& Position) {
  TArc arc;
  while (Position < Bytes.size()) {
    const auto b = static_cast<uint8_t>(Bytes[Position++]);
    arc.MulAdd(128, b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return arc;
}

// A decimal arc of any size; a text that is empty or holds anything but digits reads as 0.
TArc ArcOfText(std::string_view Text) {
  TArc arc;
  for (char c : Text)
    if (c < '0' || c > '9') return TArc{};
  for (char c : Text) arc.MulAdd(10, static_cast<uint32_t>(c - '0'));
  return arc;
}

void AppendArc(std::string& Out, const TArc& Arc) {
  uint8_t groups[10];
  size_t n = 0;
  if (!Arc.IsBig) {
    uint64_t v = Arc.Small;
    do {
      groups[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
  } else {
    std::vector<uint8_t> big;
    TBigNumber v = Arc.Big;
    while (!v.IsZero()) big.push_back(static_cast<uint8_t>(v.DivMod(128)));
    for (size_t i = big.size(); i-- > 1;) asn1hex::AppendByte(Out, big[i] | 0x80);
    asn1hex::AppendByte(Out, big[0]);
    return;
  }
  while (n-- > 1) asn1hex::AppendByte(Out, groups[n] | 0x80);
  asn1hex::AppendByte(Out, groups[0]);
}

// The first item of Rest up to Sep; Rest keeps what follows Sep (nothing when Sep is absent).
std::string_view TakeToken(std::string_view& Rest, std::string_view Sep) {
  const size_t p = Rest.find(Sep);
  std::string_view token = Rest.substr(0, p);
  Rest = p == std::string_view::npos ? std::string_view() : Rest.substr(p + Sep.size());
  return token;
}

// ---- The document tree as the codec uses it ----

// Lookups that create nothing, so reading a tree never changes it.
const TXmlDoc* FindAttr(const TXmlDoc& Node, std::string_view Name) {
  return const_cast<TXmlDoc&>(Node).FindProperty(Name);
}

// An attribute's text; a missing attribute reads empty and is not created.
std::string_view AttrText(const TXmlDoc& Node, std::string_view Name) {
  const TXmlDoc* attr = FindAttr(Node, Name);
  return attr ? std::string_view(attr->Value()) : std::string_view();
}

bool AttrTrue(const TXmlDoc& Node, std::string_view Name) {
  const TXmlDoc* attr = FindAttr(Node, Name);
  return attr && attr->AsBool();
}

// The first attribute of that name takes the value (a new child gets its attributes in reading order;
// the caller's root may have some already).
void PutAttr(TXmlDoc& Node, std::string_view Name, std::string_view Value) { Node.GetProperty(Name)->SetValue(Value); }

std::string DecimalText(int64_t V) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, V).ptr);
}

// A whole decimal text in 0..Max (the empty text reads 0), through the system's integer reading.
bool SmallNumberOf(std::string_view Text, int Max, int& N) {
  if (Text.empty()) {
    N = 0;
    return true;
  }
  const int32_t a = TextToIntDef(Text, -1);
  if (a != TextToIntDef(Text, -2) || a < 0 || a > Max) return false;
  N = a;
  return true;
}

// ---- Reader ----

// Reads DER given as hex text. Every take checks what remains first, so no read passes the end; a take
// that cannot be served takes nothing. The input is never copied or cut: the cursor only moves.
class THexCursor {
public:
  explicit THexCursor(std::string_view Hex) : Rest_(Hex) {}
  size_t Size() const { return Rest_.size(); }
  std::string_view Rest() const { return Rest_; }
  bool StartsWith(std::string_view Digits) const { return Rest_.starts_with(Digits); }
  bool TakeByte(uint8_t& B) {
    if (Rest_.size() < 2) return false;
    B = asn1hex::ByteOf(Rest_[0], Rest_[1]);
    Rest_.remove_prefix(2);
    return true;
  }
  bool Skip(size_t N) {
    if (Rest_.size() < N) return false;
    Rest_.remove_prefix(N);
    return true;
  }
  // N digits, or all that remain when fewer do.
  std::string_view TakeAtMost(size_t N) {
    const std::string_view taken = Rest_.substr(0, N);
    Rest_.remove_prefix(taken.size());
    return taken;
  }

private:
  std::string_view Rest_;
};

// Identifier and length of an element; Digits is the content's hex digit count, never more than remain.
struct THead {
  uint8_t Id = 0;
  bool Indefinite = false;
  size_t Digits = 0;
};

bool TakeHead(THexCursor& C, THead& H) {
  if (C.Size() < 4) return false;
  C.TakeByte(H.Id);
  H.Indefinite = C.StartsWith("80");
  if (H.Indefinite) return C.Skip(2);
  uint64_t length = 0;
  if (C.Rest()[0] == '8') {
    int count = asn1hex::NibbleOf(C.Rest()[1]);
    C.Skip(2);
    uint8_t b;
    while (count-- > 0 && C.TakeByte(b)) length = length > (UINT64_MAX >> 8) ? UINT64_MAX : length << 8 | b;
  } else {
    uint8_t b = 0;
    C.TakeByte(b);
    length = b;
  }
  H.Digits = length > C.Size() / 2 ? C.Size() : static_cast<size_t>(2 * length);
  return true;
}

// The content of an indefinite-length element whose members are not read: up to its end-of-contents
// (which is taken too), or to the end of the input. Nested elements are skipped, not recursed into.
std::string_view TakeIndefiniteContent(THexCursor& C) {
  const std::string_view start = C.Rest();
  size_t open = 1;
  while (C.Size() >= 4) {
    if (C.StartsWith("0000")) {
      const size_t used = start.size() - C.Size();
      C.Skip(4);
      if (--open == 0) return start.substr(0, used);
      continue;
    }
    THead h;
    TakeHead(C, h);
    if (!h.Indefinite)
      C.TakeAtMost(h.Digits);
    else if (h.Id & 0x20)
      ++open;
    else
      C.TakeAtMost(C.Size());
  }
  return start.substr(0, start.size() - C.Size());
}

std::string_view ConstructedName(uint8_t Id, char (&Buf)[4]) {
  switch (Id) {
    case 0x30:
      return "SEQUENCE";
    case 0x31:
      return "SET";
    case 0xA0:
      return "CONTEXT";
    default:
      return std::string_view(Buf, std::to_chars(Buf, Buf + sizeof Buf, Id).ptr - Buf);
  }
}

// Up to ten digits of two's-complement INTEGER content.
int64_t SmallIntegerOf(std::string_view Hex) {
  int64_t v = 0;
  for (char c : Hex) v = v * 16 + asn1hex::NibbleOf(c);
  if (!Hex.empty() && asn1hex::NibbleOf(Hex[0]) >= 8) v -= int64_t{1} << (4 * Hex.size());
  return v;
}

// The local stamp of UTCTIME (17) or GENTIME (18) content that ends in Z; '' when it gives no time.
std::string StampOfTime(uint8_t Id, std::string_view Hex) {
  char text[64];
  size_t n = 0;
  if (Id == 0x17) n = 2;  // room for the century
  for (size_t i = 0; i + 1 < Hex.size() && n < sizeof text; i += 2)
    text[n++] = static_cast<char>(asn1hex::ByteOf(Hex[i], Hex[i + 1]));
  if (Hex.size() / 2 + (Id == 0x17 ? 2 : 0) > sizeof text || n == (Id == 0x17 ? 2u : 0u) || text[n - 1] != 'Z')
    return {};
  --n;
  // The date and time must be digits through the minutes at least (seconds may be left out, and
  // fractions after them are ignored); anything else would read as some other moment.
  const size_t first = Id == 0x17 ? 2 : 0, needed = 10 + (Id == 0x17 ? 0 : 2), fields = needed + 2;
  if (n - first < needed || n - first == needed + 1) return {};
  for (size_t i = first; i < n && i < first + fields; ++i)
    if (text[i] < '0' || text[i] > '9') return {};
  if (Id == 0x17) {
    const std::string_view year(text + 2, std::min<size_t>(2, n - 2));
    const bool before50 = year < "50";
    text[0] = before50 ? '2' : '1';
    text[1] = before50 ? '0' : '9';
  }
  const std::string_view all(text, n);
  const auto field = [&all](size_t At, size_t Count) {
    return At < all.size() ? all.substr(At, Count) : std::string_view();
  };
  char utc[32];
  size_t u = 0;
  const auto put = [&](std::string_view Part) {
    for (char c : Part) utc[u++] = c;
  };
  put(field(0, 4)), put("-"), put(field(4, 2)), put("-"), put(field(6, 2)), put(" ");
  put(field(8, 2)), put(":"), put(field(10, 2)), put(":");
  put(field(12, 2).size() == 2 ? field(12, 2) : std::string_view("00")), put(" Z");
  // A time is read only when it means the moment its digits say: out-of-range fields would be read as
  // some other moment and written back as other bytes, so such content stays an ENTITY.
  std::string stamp = NormalizeStamp(std::string_view(utc, u), 0);
  if (stamp.empty() || std::string_view(StampToUTCStamp(stamp)).substr(0, 19) != std::string_view(utc, 19)) return {};
  return stamp;
}

// Longer arcs exist in no real identifier and cost quadratic time in decimal; such content is kept as an
// ENTITY, as is empty content, an arc cut short or an arc padded with a leading 80 byte (it would read
// as the OID of its unpadded form), so the bytes come back and no other OID is made.
constexpr size_t kMaxArcBytes = 128;
constexpr size_t kMaxArcDigits = 270;  // enough for every arc of kMaxArcBytes

bool IsReadableOid(std::string_view Hex) {
  if (Hex.size() < 2 || Hex.size() % 2) return false;
  size_t run = 0;
  for (size_t i = 0; i < Hex.size(); i += 2) {
    const uint8_t b = asn1hex::ByteOf(Hex[i], Hex[i + 1]);
    if (run == 0 && b == 0x80) return false;
    const bool more = b & 0x80;
    run = more ? run + 1 : 0;
    if (run >= kMaxArcBytes) return false;
  }
  return run == 0;
}

bool IsWritableOid(std::string_view Dotted) {
  size_t run = 0;
  for (char c : Dotted) {
    run = c == '.' ? 0 : run + 1;
    if (run > kMaxArcDigits) return false;
  }
  return true;
}

class TDerReader {
public:
  // Reads one element from C into Root (when given) or a new child of Parent.
  int Element(THexCursor& C, TXmlDoc* Root, TXmlDoc* Parent, int Depth) {
    THead h;
    if (!TakeHead(C, h)) return 0;
    const bool constructed = h.Id & 0x20;
    const auto open = [&](std::string_view Name) -> TXmlDoc& {
      if (Root) {
        Root->SetName(Name);
        return *Root;
      }
      return *Parent->New(Name);
    };
    char buf[4];
    if (constructed && Depth <= kAsn1MaxDepth) {
      TXmlDoc& node = open(ConstructedName(h.Id, buf));
      if (h.Indefinite) return 1 + Members(C, node, Depth);
      THexCursor content(C.TakeAtMost(h.Digits));
      return 1 + Members(content, node, Depth);
    }
    std::string_view content;
    if (!h.Indefinite)
      content = C.TakeAtMost(h.Digits);
    else if (constructed)
      content = TakeIndefiniteContent(C);
    else
      content = C.TakeAtMost(C.Size());
    if (!constructed && Primitive(h.Id, content, open)) return 1;
    TXmlDoc& node = open("ENTITY");
    PutAttr(node, "Tag", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, h.Id).ptr - buf));
    PutAttr(node, "Value", content);
    return 1;
  }

private:
  // Members until the content ends, an end-of-contents, or a remainder too short for an element.
  int Members(THexCursor& C, TXmlDoc& Node, int Depth) {
    int count = 0;
    while (C.Size() >= 4) {
      if (C.StartsWith("0000")) {
        C.Skip(4);
        break;
      }
      count += Element(C, nullptr, &Node, Depth + 1);
    }
    return count;
  }

  // The typed primitives; false for what stays an ENTITY.
  template <class TOpen>
  static bool Primitive(uint8_t Id, std::string_view Content, const TOpen& Open) {
    switch (Id) {
      case 0x01: {
        const bool on = Content.size() == 2 && asn1hex::ByteOf(Content[0], Content[1]) == 0xFF;
        PutAttr(Open("BOOLEAN"), "Value", on ? "1" : "0");
        return true;
      }
      case 0x02: {
        TXmlDoc& node = Open("INTEGER");
        if (Content.size() <= 10) {
          PutAttr(node, "Value", DecimalText(SmallIntegerOf(Content)));
        } else {
          PutAttr(node, "Binary", "1");
          PutAttr(node, "Value", Content);
        }
        return true;
      }
      case 0x03: {
        TXmlDoc& node = Open("BITSTRING");
        const std::string_view unused = Content.substr(0, 2);
        PutAttr(node, "Unused", DecimalText(SmallIntegerOf(unused) & 0xFF));
        PutAttr(node, "Binary", "1");
        PutAttr(node, "Value", Content.substr(unused.size()));
        return true;
      }
      case 0x04:
      case 0x16: {
        TXmlDoc& node = Open(Id == 0x04 ? "OCTETSTRING" : "IA5STRING");
        PutAttr(node, "Binary", "1");
        PutAttr(node, "Value", Content);
        return true;
      }
      case 0x05:
        Open("NULL");
        return true;
      case 0x06:
        if (!IsReadableOid(Content)) return false;
        PutAttr(Open("OID"), "Value", Asn1DecodeOid(Content));
        return true;
      case 0x0C:
      case 0x12:
      case 0x13: {
        const std::string_view name = Id == 0x0C ? "UTF8STRING" : Id == 0x12 ? "NUMERICSTRING" : "PRINTABLESTRING";
        PutAttr(Open(name), "Value", asn1hex::BytesOf(Content));
        return true;
      }
      case 0x17:
      case 0x18: {
        // A time that gives no stamp stays an ENTITY, so its bytes are kept.
        const std::string stamp = StampOfTime(Id, Content);
        if (stamp.empty()) return false;
        PutAttr(Open(Id == 0x17 ? "UTCTIME" : "GENTIME"), "Value", stamp);
        return true;
      }
      default:
        return false;
    }
  }
};

// ---- Writer ----

TAsn1SignedDataBuilder gSignedDataBuilder = nullptr;

// Far deeper than any tree the reader makes; guards the stack against hand-built trees.
constexpr int kMaxWriteDepth = 1024;

enum class TKind : uint8_t {
  Constructed,
  Entity,
  Boolean,
  Integer,
  BitString,
  String,
  Null,
  Oid,
  UtcTime,
  GenTime,
  Binary,
  Object,
  SignedData
};

struct TNamedKind {
  std::string_view Name;
  TKind Kind;
  uint8_t Id;
};

constexpr TNamedKind kKinds[] = {
    {"SEQUENCE", TKind::Constructed, 0x30},
    {"INTEGER", TKind::Integer, 0x02},
    {"OID", TKind::Oid, 0x06},
    {"SET", TKind::Constructed, 0x31},
    {"NULL", TKind::Null, 0x05},
    {"OCTETSTRING", TKind::String, 0x04},
    {"BITSTRING", TKind::BitString, 0x03},
    {"CONTEXT", TKind::Constructed, 0xA0},
    {"UTCTIME", TKind::UtcTime, 0x17},
    {"PRINTABLESTRING", TKind::String, 0x13},
    {"BOOLEAN", TKind::Boolean, 0x01},
    {"UTF8STRING", TKind::String, 0x0C},
    {"IA5STRING", TKind::String, 0x16},
    {"ENTITY", TKind::Entity, 0},
    {"GENTIME", TKind::GenTime, 0x18},
    {"NUMERICSTRING", TKind::String, 0x12},
    {"BINARY", TKind::Binary, 0},
    {"OBJECT", TKind::Object, 0x30},
    {"SIGNEDDATA", TKind::SignedData, 0},
};

// A name that is a positive decimal number names the identifier of an ENTITY.
bool TagOfNumberName(std::string_view Name, int& Tag) {
  if (Name.empty() || Name.size() > 9) return false;
  int v = 0;
  for (char c : Name) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  Tag = v;
  return v > 0;
}

// Text written back to front into chunks that never move, turned round once at the end.
class TReverseText {
public:
  size_t Size() const { return size_; }
  void Put(char C) {
    if (at_ == kChunk) {
      chunks_.push_back(std::unique_ptr<char[]>(new char[kChunk]));  // not zeroed: every byte is written
      at_ = 0;
    }
    chunks_.back()[at_++] = C;
    ++size_;
  }
  // Forgets what was put after the first N characters.
  void Truncate(size_t N) {
    if (N >= size_) return;
    const size_t chunks = (N + kChunk - 1) / kChunk;
    chunks_.resize(chunks);
    at_ = chunks == 0 ? kChunk : N - (chunks - 1) * kChunk;
    size_ = N;
  }
  std::string Reversed() const {
    std::string out(size_, '\0');
    char* p = out.data() + size_;
    for (size_t c = 0; c < chunks_.size(); ++c) {
      const size_t n = c + 1 < chunks_.size() ? kChunk : at_;
      const char* chunk = chunks_[c].get();
      for (size_t i = 0; i < n; ++i) *--p = chunk[i];
    }
    return out;
  }

private:
  static constexpr size_t kChunk = size_t{1} << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  size_t at_ = kChunk;
  size_t size_ = 0;
};

// The writer builds the encoding back to front: an element's members first (last to first), then its
// own content, then its length, which is known by then, then its identifier. One pass, one buffer, no
// copy of the tree; the text is turned round at the end. Nothing reaches the caller unless every
// element encodes.
class TDerWriter {
public:
  bool Encode(const TXmlDoc& E, int Depth) {
    if (Depth > kMaxWriteDepth) return false;
    const std::string_view name = E.Name();
    const TNamedKind* kind = nullptr;
    for (const TNamedKind& k : kKinds)
      if (k.Name == name) {
        kind = &k;
        break;
      }
    int tag = 0;
    if (!kind) {
      if (!TagOfNumberName(name, tag) || tag > 255) return false;
      static constexpr TNamedKind kNumbered{"", TKind::Entity, 0};
      kind = &kNumbered;
    } else if (kind->Kind == TKind::Entity && !SmallNumberOf(AttrText(E, "Tag"), 255, tag)) {
      return false;
    }
    const size_t end = Rev_.Size();
    if (kind->Kind != TKind::Constructed && kind->Kind != TKind::Entity && kind->Kind != TKind::Binary &&
        !MembersEncode(E, Depth, end))
      return false;
    switch (kind->Kind) {
      case TKind::Constructed:
      case TKind::Entity: {
        for (int i = E.NodeCount() - 1; i >= 0; --i)
          if (!Encode(*E.Nodes()[i], Depth + 1)) return false;
        const std::string_view prefix = AttrText(E, "Value");
        if (!asn1hex::IsHex(prefix)) return false;
        PutReversed(prefix);
        const uint8_t id = kind->Kind == TKind::Entity ? static_cast<uint8_t>(tag) : kind->Id;
        // Identifier 00 with nothing in it would be read back as an end-of-contents.
        if (id == 0 && Rev_.Size() == end) return false;
        return Header(id, end);
      }
      case TKind::Boolean:
        PutReversed(AttrTrue(E, "Value") ? "FF" : "00");
        return Header(kind->Id, end);
      case TKind::Null:
        return Header(kind->Id, end);
      case TKind::Integer: {
        const std::string_view value = AttrText(E, "Value");
        if (AttrTrue(E, "Binary")) {
          if (!asn1hex::IsHex(value)) return false;
          PutReversed(value);
          return Header(kind->Id, end);
        }
        int64_t v = 0;
        if (!value.empty()) {
          v = TextToInt64Def(value, 0);
          if (v != TextToInt64Def(value, 1)) return false;
        }
        PutReversed(Asn1EncodeInteger(v));
        return Header(kind->Id, end);
      }
      case TKind::BitString: {
        int unused = 0;
        if (!SmallNumberOf(AttrText(E, "Unused"), 255, unused) || !PutStringContent(E)) return false;
        std::string first;
        asn1hex::AppendByte(first, static_cast<uint8_t>(unused));
        PutReversed(first);
        return Header(kind->Id, end);
      }
      case TKind::String:
        return PutStringContent(E) && Header(kind->Id, end);
      case TKind::Oid: {
        const std::string_view value = AttrText(E, "Value");
        if (!IsWritableOid(value)) return false;
        PutReversed(Asn1EncodeOid(value));
        return Header(kind->Id, end);
      }
      case TKind::UtcTime:
      case TKind::GenTime:
        return PutTime(E, kind->Kind == TKind::UtcTime) && Header(kind->Id, end);
      case TKind::Binary:
        if (E.NodeCount() > 0 || !asn1hex::IsHex(E.Value())) return false;
        PutReversed(E.Value());
        return true;
      case TKind::Object:
        return Object(E);
      case TKind::SignedData:
        return SignedData(E);
    }
    return false;
  }

  std::string Take() const { return Rev_.Reversed(); }

private:
  // Members of an element whose encoding does not hold them: each must still encode, so an element the
  // writer cannot encode fails the tree wherever it stands; their encodings are then dropped.
  bool MembersEncode(const TXmlDoc& E, int Depth, size_t End) {
    for (int i = E.NodeCount() - 1; i >= 0; --i)
      if (!Encode(*E.Nodes()[i], Depth + 1)) return false;
    Rev_.Truncate(End);
    return true;
  }

  void PutReversed(std::string_view Hex) {
    for (size_t i = Hex.size(); i-- > 0;) Rev_.Put(Hex[i]);
  }

  // Identifier and length in front of the content written since End.
  bool Header(uint8_t Id, size_t End) {
    const uint64_t content = (Rev_.Size() - End) / 2;
    char header[2 + 2 * 9];
    size_t n = 0;
    const auto put = [&](uint8_t B) {
      header[n++] = asn1hex::kDigits[B >> 4];
      header[n++] = asn1hex::kDigits[B & 15];
    };
    put(Id);
    if (content < 128) {
      put(static_cast<uint8_t>(content));
    } else {
      int count = 0;
      for (uint64_t v = content; v; v >>= 8) ++count;
      put(static_cast<uint8_t>(0x80 + count));
      for (int i = count - 1; i >= 0; --i) put(static_cast<uint8_t>(content >> (8 * i)));
    }
    PutReversed(std::string_view(header, n));
    return true;
  }

  // String content: "Value" as hex when "Binary" is true, else the hex of its bytes.
  bool PutStringContent(const TXmlDoc& E) {
    const std::string_view value = AttrText(E, "Value");
    if (AttrTrue(E, "Binary")) {
      if (!asn1hex::IsHex(value)) return false;
      PutReversed(value);
      return true;
    }
    PutTextReversed(value);
    return true;
  }

  // The hex of Text's bytes.
  void PutTextReversed(std::string_view Text) {
    for (size_t i = Text.size(); i-- > 0;) {
      const auto b = static_cast<uint8_t>(Text[i]);
      Rev_.Put(asn1hex::kDigits[b & 15]);
      Rev_.Put(asn1hex::kDigits[b >> 4]);
    }
  }

  // YYMMDDhhmmssZ or YYYYMMDDhhmmssZ of the UTC moment.
  bool PutTime(const TXmlDoc& E, bool Utc) {
    const std::string_view value = AttrText(E, "Value");
    const std::string converted = AttrTrue(E, "Zulu") ? std::string() : StampToUTCStamp(value);
    const std::string_view stamp = AttrTrue(E, "Zulu") ? value : std::string_view(converted);
    if (stamp.size() < 19) return false;
    char text[15];
    size_t n = 0;
    for (size_t at = Utc ? 2 : 0; at < 4; ++at) text[n++] = stamp[at];
    for (size_t at : {5, 8, 11, 14, 17}) {
      text[n++] = stamp[at];
      text[n++] = stamp[at + 1];
    }
    // A stamp taken as it stands may hold anything; only digits make a time.
    for (size_t i = 0; i < n; ++i)
      if (text[i] < '0' || text[i] > '9') return false;
    text[n++] = 'Z';
    PutTextReversed(std::string_view(text, n));
    return true;
  }

  // SEQUENCE { OID "ID", "Type" "Value" }; the element's own children and "Value" prefix do not count.
  bool Object(const TXmlDoc& E) {
    TXmlDoc sequence("SEQUENCE");
    sequence.New("OID")->SetPropValue("Value", AttrText(E, "ID"));
    const std::string_view type = AttrText(E, "Type");
    if (!type.empty()) sequence.New(type)->SetPropValue("Value", AttrText(E, "Value"));
    std::string der;
    if (!Asn1TreeToDer(sequence, der)) return false;
    PutReversed(der);
    return true;
  }

  bool SignedData(const TXmlDoc& E) {
    if (!gSignedDataBuilder) return false;
    std::unique_ptr<TXmlDoc> request = E.Duplicate();
    std::string der;
    const bool built = gSignedDataBuilder(*request, der);
    WipeSecrets(*request);
    if (!built || !asn1hex::IsHex(der)) return false;
    PutReversed(der);
    return true;
  }

  // The working copy holds the signer's private key or the password of its key file; they are
  // overwritten before the copy is freed.
  static void WipeSecrets(TXmlDoc& Request) {
    // Assigning as many characters overwrites the key's own storage in place.
    for (std::string_view secret : {"Pvk", "CertificateFilePwd"})
      if (TXmlDoc* attr = Request.FindProperty(secret)) attr->SetValue(std::string(attr->Value().size(), '0'));
  }

  TReverseText Rev_;
};

}  // namespace

std::string Asn1EncodeInteger(int64_t V) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (56 - 8 * i));
  int first = 0;
  // A leading byte is redundant when it only repeats the sign of the next one.
  while (first < 7 &&
         ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) || (bytes[first] == 0xFF && (bytes[first + 1] & 0x80))))
    ++first;
  std::string out;
  for (int i = first; i < 8; ++i) asn1hex::AppendByte(out, bytes[i]);
  return out;
}

std::string Asn1EncodeLength(uint64_t N) {
  std::string out;
  if (N < 128) {
    asn1hex::AppendByte(out, static_cast<uint8_t>(N));
    return out;
  }
  int count = 0;
  for (uint64_t v = N; v; v >>= 8) ++count;
  asn1hex::AppendByte(out, static_cast<uint8_t>(0x80 + count));
  for (int i = count - 1; i >= 0; --i) asn1hex::AppendByte(out, static_cast<uint8_t>(N >> (8 * i)));
  return out;
}

std::string Asn1EncodeArc(uint64_t N) {
  std::string out;
  AppendArc(out, TArc(N));
  return out;
}

std::string Asn1EncodeOid(std::string_view Dotted) {
  std::string_view rest = Dotted;
  const TArc x = ArcOfText(TakeToken(rest, "."));
  const TArc y = ArcOfText(TakeToken(rest, "."));
  TArc first;
  if (!x.IsBig && !y.IsBig && x.Small <= (UINT64_MAX - y.Small) / 40) {
    first.Small = 40 * x.Small + y.Small;
  } else {
    first.IsBig = true;
    first.Big = x.AsBig();
    first.Big.MulAdd(40, 0);
    first.Big.Add(y.AsBig());
  }
  std::string out;
  AppendArc(out, first);
  while (!rest.empty()) AppendArc(out, ArcOfText(TakeToken(rest, ".")));
  return out;
}

std::string Asn1DecodeOid(std::string_view ContentHex) { return Asn1DecodeOidBytes(asn1hex::BytesOf(ContentHex)); }

std::string Asn1DecodeOidBytes(std::string_view Content) {
  std::string out;
  size_t pos = 0;
  if (pos < Content.size()) {
    TArc s = ReadArcValue(Content, pos);
    if (!s.IsBig && s.Small < 40) {
      out = "0." + s.ToDecimal();
    } else if (!s.IsBig && s.Small < 80) {
      s.Small -= 40;
      out = "1." + s.ToDecimal();
    } else {
      if (s.IsBig)
        s.Big.Subtract(80);
      else
        s.Small -= 80;
      out = "2." + s.ToDecimal();
    }
  }
  while (pos < Content.size()) {
    out += '.';
    out += ReadArcValue(Content, pos).ToDecimal();
  }
  return out;
}

std::string Asn1ReadArc(std::string_view Bytes, size_t& Position) { return ReadArcValue(Bytes, Position).ToDecimal(); }

int Asn1ParseElement(TXmlDoc& Target, std::string_view& Input) {
  THexCursor cursor(Input);
  TDerReader reader;
  const int count = reader.Element(cursor, &Target, nullptr, 1);
  Input = cursor.Rest();
  return count;
}

int Asn1DerToTree(TXmlDoc& Target, std::string_view Der) { return Asn1ParseElement(Target, Der); }

bool Asn1TreeToDer(const TXmlDoc& Tree, std::string& Der) {
  TDerWriter writer;
  if (!writer.Encode(Tree, 1)) return false;
  Der = writer.Take();
  return true;
}

void InstallAsn1SignedDataBuilder(TAsn1SignedDataBuilder Builder) { gSignedDataBuilder = Builder; }

void InstallAsn1Accessors() {
  // A tree the writer refuses gives ''.
  Asn1TreeToDerHook = [](TXmlDoc& Node) {
    std::string der;
    Asn1TreeToDer(Node, der);
    return der;
  };
  Asn1DerToTreeHook = [](TXmlDoc& Node, std::string_view DerHex) { return Asn1DerToTree(Node, DerHex); };
}

bool Asn1BitsToNames(std::string_view BitString, TXmlDoc& Target, std::span<const std::string_view> Names) {
  TXmlDoc bits;
  Asn1DerToTree(bits, BitString);
  const std::string_view value = AttrText(bits, "Value");
  const int64_t count = static_cast<int64_t>(4 * value.size()) - TextToIntDef(AttrText(bits, "Unused"), 0);
  for (int64_t i = 0; i < count && i < static_cast<int64_t>(Names.size()); ++i)
    if (asn1hex::NibbleOf(value[i / 4]) >> (3 - i % 4) & 1) Target.New(Names[i]);
  return true;
}

std::string PemToHex(std::string_view Text) {
  std::string_view rest = Text;
  TakeToken(rest, "-----");
  TakeToken(rest, "BEGIN");
  TakeToken(rest, "-----");
  const std::string_view body = TakeToken(rest, "-----");
  try {
    return Transcode(body, etBase64, etHex);
  } catch (const EDecodeError&) {
    return {};
  }
}

void PemToDerHex(std::string& Text) {
  if (!Text.starts_with("30")) Text = PemToHex(Text);
}

bool Asn1LoadFile(std::string_view Path, std::string& Hex) {
  std::string hex;
  if (!LoadFileEncoded(Path, hex, etHex)) return false;
  // Not binary DER: the file's text is DER hex already, or PEM.
  if (!hex.starts_with("30")) {
    hex = asn1hex::BytesOf(hex);
    PemToDerHex(hex);
  }
  Hex = std::move(hex);
  return true;
}

}  // namespace qv

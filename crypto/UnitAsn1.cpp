#include "crypto/UnitAsn1.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitFileEncodeUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "common/UnitByteCursor.h"
#include "crypto/UnitHexBlocks.h"
#include "platform/PlatformHex.h"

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
    std::string out;
    AppendDecimal(out);
    return out;
  }
  void AppendDecimal(std::string& Out) const {
    if (IsBig) {
      Out += Big.ToDecimal();
      return;
    }
    char buf[24];
    Out.append(buf, std::to_chars(buf, buf + sizeof buf, Small).ptr);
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
    for (size_t i = big.size(); i-- > 1;) hex::AppendByte(Out, big[i] | 0x80);
    hex::AppendByte(Out, big[0]);
    return;
  }
  while (n-- > 1) hex::AppendByte(Out, groups[n] | 0x80);
  hex::AppendByte(Out, groups[0]);
}

// The first item of Rest up to Sep; Rest keeps what follows Sep (nothing when Sep is absent).
std::string_view TakeToken(std::string_view& Rest, std::string_view Sep) {
  const size_t p = Rest.find(Sep);
  std::string_view token = Rest.substr(0, p);
  Rest = p == std::string_view::npos ? std::string_view() : Rest.substr(p + Sep.size());
  return token;
}

// ---- The document tree as the codec uses it ----

// Reads that create nothing, so reading a tree never changes it.
// Attributes are read where they lie, so a tree read with packed attributes stays packed.
std::string_view AttrText(const TXmlDoc& Node, std::string_view Name) {
  std::string_view value;
  return Node.FindPropView(Name, value) ? value : std::string_view();
}

bool AttrTrue(const TXmlDoc& Node, std::string_view Name) {
  std::string_view value;
  return Node.FindPropView(Name, value) && TXmlDoc::TextAsBool(value);
}

// The first attribute of that name takes the value (a new child gets its attributes in reading order;
// the caller's root may have some already).
void PutAttr(TXmlDoc& Node, std::string_view Name, std::string_view Value) { Node.GetProperty(Name)->SetValue(Value); }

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

// Lenient hex of the reader: a digit that is not hex reads as 0, an odd last digit is dropped.
uint8_t NibbleOf(char C) {
  const uint8_t v = hex::ValueOf(C);
  return v == hex::kNotHex ? 0 : v;
}

void BytesOfHex(std::string_view Hex, std::string& Out) {
  Out.resize(Hex.size() / 2);
  if (hexblocks::IsHex(Hex.substr(0, 2 * Out.size()))) {
    hexblocks::DecodeTo(reinterpret_cast<uint8_t*>(Out.data()), Hex.substr(0, 2 * Out.size()));
    return;
  }
  for (size_t i = 0; i < Out.size(); ++i)
    Out[i] = static_cast<char>(NibbleOf(Hex[2 * i]) << 4 | NibbleOf(Hex[2 * i + 1]));
}

// INTEGER content up to this many bytes reads as a decimal "Value", longer as hex.
constexpr size_t kMaxDecimalIntegerBytes = 5;
// Identifier octets kept in a "Tag": one, or up to four of a high tag number.
constexpr size_t kMaxIdentifierOctets = 4;
// Bit 0x20 of the first identifier octet: the element holds members.
constexpr uint8_t kConstructedBit = 0x20;
// The low five bits all set: the tag number follows in more octets.
constexpr uint8_t kHighTagNumber = 0x1F;
constexpr uint8_t kIndefiniteLength = 0x80;
// The most an identifier and a length take that the reader keeps apart: a long identifier is read to
// its end, so past this the whole input is decoded.
constexpr size_t kMaxHeadBytes = 32;

// Identifier and length of an element as received. Exact is false when the writer would not give the
// same octets back: an indefinite, long-form or cut-short length, a high tag number written in more
// octets than needed.
struct THead {
  uint32_t Tag = 0;  // the identifier octets, big-endian
  uint8_t First = 0;
  bool MultiOctet = false;
  bool Indefinite = false;
  bool Exact = true;
  uint64_t Length = 0;
};

bool TakeHead(TByteCursor& C, THead& H) {
  if (C.Size() < 2) return false;
  C.TakeByte(H.First);
  H.Tag = H.First;
  if ((H.First & kHighTagNumber) == kHighTagNumber) {
    H.MultiOctet = true;
    size_t octets = 1;
    uint8_t b = 0x80;
    bool first = true;
    while ((b & 0x80) && C.TakeByte(b)) {
      if (first && (b == 0x80 || b < kHighTagNumber)) H.Exact = false;  // padded, or a low number
      first = false;
      if (++octets > kMaxIdentifierOctets) H.Exact = false;
      else H.Tag = H.Tag << 8 | b;
    }
    if (b & 0x80) H.Exact = false;  // cut short
    // An identifier that is cut short or too long for a "Tag" keeps its first octets, ended so that
    // the writer can still give them (the element is marked, so nothing takes it for what came).
    if (!H.Exact) H.Tag &= ~uint32_t{0x80};
  }
  uint8_t b = 0;
  if (!C.TakeByte(b)) {
    H.Exact = false;
    return true;
  }
  if (b == kIndefiniteLength) {
    H.Indefinite = true;
    H.Exact = false;
    return true;
  }
  if (b > kIndefiniteLength && b <= 0x8F) {
    const size_t count = b & 0x0F;
    uint64_t length = 0;
    size_t read = 0;
    uint8_t octet = 0;
    for (; read < count && C.TakeByte(octet); ++read) {
      if (read == 0 && octet == 0) H.Exact = false;
      length = length > (UINT64_MAX >> 8) ? UINT64_MAX : length << 8 | octet;
    }
    // Only the shortest form is written back: one octet below 128, else no leading zero octet.
    if (read < count || length < 128 || count > 8) H.Exact = false;
    H.Length = length;
  } else {
    H.Length = b;
    if (b > 0x8F) H.Exact = false;  // read as it stands, written back in the long form
  }
  return true;
}

// The content's byte count: the length, or what remains when the length runs past the end.
size_t ContentSize(const TByteCursor& C, THead& H) {
  if (H.Length <= C.Size()) return static_cast<size_t>(H.Length);
  H.Exact = false;
  return C.Size();
}

// The content of an indefinite-length element whose members are not read: up to its end-of-contents
// (which is taken too), or to the end of the input. Nested elements are skipped, not recursed into.
std::string_view TakeIndefiniteContent(TByteCursor& C) {
  const std::string_view start = C.Rest();
  size_t open = 1;
  while (C.Size() >= 2) {
    if (C.StartsWith(std::string_view("\0\0", 2))) {
      const size_t used = start.size() - C.Size();
      C.Skip(2);
      if (--open == 0) return start.substr(0, used);
      continue;
    }
    THead h;
    TakeHead(C, h);
    if (!h.Indefinite)
      C.Skip(ContentSize(C, h));
    else if (h.First & kConstructedBit)
      ++open;
    else
      C.Skip(C.Size());
  }
  C.Skip(C.Size());
  return start;
}

std::string_view ConstructedName(uint8_t Id, char (&Buf)[12]) {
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

// Up to five bytes of two's-complement INTEGER content.
int64_t SmallIntegerOf(std::string_view Bytes) {
  int64_t v = 0;
  for (char c : Bytes) v = v * 256 + static_cast<uint8_t>(c);
  if (!Bytes.empty() && (static_cast<uint8_t>(Bytes[0]) & 0x80)) v -= int64_t{1} << (8 * Bytes.size());
  return v;
}

// Minimal two's complement: no leading octet that only repeats the sign of the next; not empty.
bool IsMinimalInteger(std::string_view Bytes) {
  if (Bytes.empty()) return false;
  if (Bytes.size() == 1) return true;
  const auto b0 = static_cast<uint8_t>(Bytes[0]), b1 = static_cast<uint8_t>(Bytes[1]);
  return !((b0 == 0x00 && !(b1 & 0x80)) || (b0 == 0xFF && (b1 & 0x80)));
}

constexpr size_t kUtcTimeBytes = 13;  // YYMMDDhhmmssZ
constexpr size_t kGenTimeBytes = 15;  // YYYYMMDDhhmmssZ

// The local stamp of UTCTIME (17) or GENTIME (18) content in the one form the writer gives back:
// every field, in digits, naming a real moment, then Z. '' for anything else, which stays an ENTITY.
std::string StampOfTime(uint8_t Id, std::string_view Content) {
  const bool utc = Id == 0x17;
  if (Content.size() != (utc ? kUtcTimeBytes : kGenTimeBytes) || Content.back() != 'Z') return {};
  const std::string_view digits = Content.substr(0, Content.size() - 1);
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  char utcStamp[32];
  size_t u = 0;
  const auto put = [&](std::string_view Part) {
    for (char c : Part) utcStamp[u++] = c;
  };
  std::string_view rest = digits;
  if (utc) put(rest.substr(0, 2) < "50" ? "20" : "19");
  const size_t yearDigits = utc ? 2 : 4;
  put(rest.substr(0, yearDigits)), rest.remove_prefix(yearDigits);
  put("-"), put(rest.substr(0, 2)), put("-"), put(rest.substr(2, 2)), put(" ");
  put(rest.substr(4, 2)), put(":"), put(rest.substr(6, 2)), put(":"), put(rest.substr(8, 2)), put(" Z");
  // Out-of-range fields would be read as some other moment and written back as other bytes.
  std::string stamp = NormalizeStamp(std::string_view(utcStamp, u), 0);
  if (stamp.empty() || std::string_view(StampToUTCStamp(stamp)).substr(0, 19) != std::string_view(utcStamp, 19))
    return {};
  return stamp;
}

// Longer arcs exist in no real identifier and cost quadratic time in decimal; such content is kept as an
// ENTITY, as is empty content, an arc cut short or an arc padded with a leading 80 byte (it would read
// as the OID of its unpadded form), so the bytes come back and no other OID is made.
constexpr size_t kMaxArcBytes = 128;
constexpr size_t kMaxArcDigits = 270;  // enough for every arc of kMaxArcBytes

bool IsReadableOid(std::string_view Bytes) {
  if (Bytes.empty()) return false;
  size_t run = 0;
  for (char c : Bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (run == 0 && b == 0x80) return false;
    run = (b & 0x80) ? run + 1 : 0;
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

// The dotted text of OID content, appended.
void AppendOidBytes(std::string& Out, std::string_view Content) {
  size_t pos = 0;
  if (pos < Content.size()) {
    TArc s = ReadArcValue(Content, pos);
    if (!s.IsBig && s.Small < 40) {
      Out += "0.";
    } else if (!s.IsBig && s.Small < 80) {
      s.Small -= 40;
      Out += "1.";
    } else {
      if (s.IsBig)
        s.Big.Subtract(80);
      else
        s.Small -= 80;
      Out += "2.";
    }
    s.AppendDecimal(Out);
  }
  while (pos < Content.size()) {
    Out += '.';
    ReadArcValue(Content, pos).AppendDecimal(Out);
  }
}

// Reads DER bytes into element trees. Every element that the writer could not give back byte for
// byte is either kept whole as an "ENTITY" (content it cannot type) or, when its structure is still
// read, marked with "Inexact" (a length or members the writer would write otherwise).
class TDerReader {
public:
  explicit TDerReader(TXmlDoc& Root) : Root_(Root) {}

  // Reads one element from C into Root (when given) or a new child of Parent.
  int Element(TByteCursor& C, TXmlDoc* Root, TXmlDoc* Parent, int Depth) {
    THead h;
    if (!TakeHead(C, h)) return 0;
    const bool constructed = h.First & kConstructedBit;
    const auto open = [&](std::string_view Name) -> TXmlDoc& {
      if (Root) {
        Root->SetName(Name);
        return *Root;
      }
      return *Parent->New(Name);
    };
    char buf[12];
    if (constructed && !h.MultiOctet && Depth <= kAsn1MaxDepth) {
      TXmlDoc& node = open(ConstructedName(h.First, buf));
      int count = 1;
      bool exact = h.Exact;
      if (h.Indefinite) {
        count += Members(C, node, Depth, true, exact);
      } else {
        TByteCursor content;
        C.TakeCursor(ContentSize(C, h), content);
        exact = h.Exact;
        count += Members(content, node, Depth, false, exact);
      }
      if (!exact) MarkInexact(node);
      return count;
    }
    std::string_view content;
    if (!h.Indefinite)
      C.Take(ContentSize(C, h), content);
    else if (constructed)
      content = TakeIndefiniteContent(C);
    else
      C.Take(C.Size(), content);
    TXmlDoc* node = nullptr;
    if (!constructed && !h.MultiOctet) node = Primitive(h.First, content, open);
    if (!node) {
      node = &open("ENTITY");
      Put(*node, "Tag", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, h.Tag).ptr - buf));
      PutHex(*node, "Value", content);
    }
    if (!h.Exact) MarkInexact(*node);
    return 1;
  }

private:
  void MarkInexact(TXmlDoc& Node) { Put(Node, "Inexact", "1"); }

  // A member the reader made holds only what the reader put, each name once, so its attributes are
  // appended (and stay packed); the caller's root may hold some already.
  void Put(TXmlDoc& Node, std::string_view Name, std::string_view Value) {
    if (&Node == &Root_)
      PutAttr(Node, Name, Value);
    else
      Node.AddProperty(Name, Value);
  }

  // Members until the content ends, an end-of-contents, or a remainder too short for an element.
  // Exact turns false when the writer would not give the same members back: an end-of-contents
  // inside a definite length, bytes left after it, or an indefinite length that never ends.
  int Members(TByteCursor& C, TXmlDoc& Node, int Depth, bool Indefinite, bool& Exact) {
    int count = 0;
    bool ended = false;
    while (C.Size() >= 2) {
      if (C.StartsWith(std::string_view("\0\0", 2))) {
        C.Skip(2);
        ended = true;
        break;
      }
      count += Element(C, nullptr, &Node, Depth + 1);
    }
    if (Indefinite ? !ended : (ended || !C.Empty())) Exact = false;
    return count;
  }

  void PutHex(TXmlDoc& Node, std::string_view Name, std::string_view Bytes) {
    hex_.clear();
    hex::Append(hex_, Bytes);
    Put(Node, Name, hex_);
  }

  // The typed primitives; nil for what stays an ENTITY.
  template <class TOpen>
  TXmlDoc* Primitive(uint8_t Id, std::string_view Content, const TOpen& Open) {
    const auto first = Content.empty() ? 0 : static_cast<uint8_t>(Content[0]);
    switch (Id) {
      case 0x01: {
        if (Content.size() != 1 || (first != 0x00 && first != 0xFF)) return nullptr;
        TXmlDoc& node = Open("BOOLEAN");
        Put(node, "Value", first ? "1" : "0");
        return &node;
      }
      case 0x02: {
        if (!IsMinimalInteger(Content)) return nullptr;
        TXmlDoc& node = Open("INTEGER");
        if (Content.size() <= kMaxDecimalIntegerBytes) {
          char buf[24];
          Put(node, "Value", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, SmallIntegerOf(Content)).ptr - buf));
        } else {
          Put(node, "Binary", "1");
          PutHex(node, "Value", Content);
        }
        return &node;
      }
      case 0x03: {
        if (Content.empty()) return nullptr;
        TXmlDoc& node = Open("BITSTRING");
        char buf[4];
        Put(node, "Unused", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, first).ptr - buf));
        Put(node, "Binary", "1");
        PutHex(node, "Value", Content.substr(1));
        return &node;
      }
      case 0x04:
      case 0x16: {
        TXmlDoc& node = Open(Id == 0x04 ? "OCTETSTRING" : "IA5STRING");
        Put(node, "Binary", "1");
        PutHex(node, "Value", Content);
        return &node;
      }
      case 0x05:
        return Content.empty() ? &Open("NULL") : nullptr;
      case 0x06: {
        if (!IsReadableOid(Content)) return nullptr;
        TXmlDoc& node = Open("OID");
        hex_.clear();
        AppendOidBytes(hex_, Content);
        Put(node, "Value", hex_);
        return &node;
      }
      case 0x0C:
      case 0x12:
      case 0x13: {
        TXmlDoc& node = Open(Id == 0x0C ? "UTF8STRING" : Id == 0x12 ? "NUMERICSTRING" : "PRINTABLESTRING");
        Put(node, "Value", Content);
        return &node;
      }
      case 0x17:
      case 0x18: {
        const std::string stamp = StampOfTime(Id, Content);
        if (stamp.empty()) return nullptr;
        TXmlDoc& node = Open(Id == 0x17 ? "UTCTIME" : "GENTIME");
        Put(node, "Value", stamp);
        return &node;
      }
      default:
        return nullptr;
    }
  }

  TXmlDoc& Root_;
  std::string hex_;  // scratch for values, kept between elements so they cost no allocation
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

// A "Tag": decimal digits of a number that fits 32 bits; empty reads 0.
bool TagOfText(std::string_view Text, uint32_t& Tag) {
  Tag = 0;
  if (Text.empty()) return true;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), Tag);
  return error == std::errc() && end == Text.data() + Text.size();
}

// The identifier octets of a "Tag": one octet whose tag number is below 31, or a first octet of tag
// number 31 followed by octets with bit 80 set on all but the last.
bool IdentifierOctets(uint32_t Tag, uint8_t (&Octets)[kMaxIdentifierOctets], size_t& Count) {
  Count = 0;
  for (uint32_t v = Tag; v; v >>= 8) ++Count;
  if (Count == 0) Count = 1;
  for (size_t i = 0; i < Count; ++i) Octets[i] = static_cast<uint8_t>(Tag >> (8 * (Count - 1 - i)));
  if (Count == 1) return (Octets[0] & kHighTagNumber) != kHighTagNumber;
  if ((Octets[0] & kHighTagNumber) != kHighTagNumber) return false;
  for (size_t i = 1; i < Count; ++i)
    if (bool(Octets[i] & 0x80) != (i + 1 < Count)) return false;
  return true;
}

// Text written back to front: each piece goes in front of what is there, into one buffer whose
// used part is its end. The buffer starts at the size the caller expects (small by default) and
// doubles when a piece does not fit; the text is moved to the buffer's start once, at the end.
class TBackText {
public:
  explicit TBackText(size_t Capacity) { Grow(std::max(Capacity, kFirstCapacity)); }
  size_t Size() const { return buf_.size() - front_; }
  // Room for N characters in front of the text, to be filled left to right.
  char* Front(size_t N) {
    if (N > front_) Grow(N);
    front_ -= N;
    return buf_.data() + front_;
  }
  void Put(std::string_view Text) {
    if (!Text.empty()) std::memcpy(Front(Text.size()), Text.data(), Text.size());
  }
  // Forgets what was put after the first N characters.
  void Truncate(size_t N) {
    if (N < Size()) front_ = buf_.size() - N;
  }
  std::string Take() {
    const size_t size = Size();
    if (front_) std::memmove(buf_.data(), buf_.data() + front_, size);
    buf_.resize(size);
    front_ = 0;
    return std::move(buf_);
  }

private:
  void Grow(size_t N) {
    const size_t size = Size();
    const size_t capacity = std::max(2 * buf_.size(), size + N + kFirstCapacity);
    std::string bigger(capacity, '\0');
    if (size) std::memcpy(bigger.data() + capacity - size, buf_.data() + front_, size);
    buf_.swap(bigger);
    front_ = capacity - size;
  }

  static constexpr size_t kFirstCapacity = 256;
  std::string buf_;
  size_t front_ = 0;
};

// The writer builds the encoding back to front: an element's members first (last to first), then its
// own content, then its length, which is known by then, then its identifier. One pass, one buffer, no
// copy of the tree; the text is turned round at the end. Nothing reaches the caller unless every
// element encodes.
class TDerWriter {
public:
  // Received: the bytes must be the ones read, so an element the reader marked fails the tree.
  explicit TDerWriter(bool Received = false, const TAsn1WriteOptions& Options = {})
      : Out_(Options.Capacity), Received_(Received), Options_(Options) {}

  bool Encode(const TXmlDoc& E, int Depth) {
    if (Depth > kMaxWriteDepth) return false;
    if (Received_ && AttrText(E, "Inexact") == "1") return false;
    const std::string_view name = E.Name();
    const TNamedKind* kind = nullptr;
    for (const TNamedKind& k : kKinds)
      if (k.Name == name) {
        kind = &k;
        break;
      }
    int named = 0;
    uint32_t tag = 0;
    if (!kind) {
      if (!TagOfNumberName(name, named) || named > 255) return false;
      tag = static_cast<uint32_t>(named);
      static constexpr TNamedKind kNumbered{"", TKind::Entity, 0};
      kind = &kNumbered;
    } else if (kind->Kind == TKind::Entity && !TagOfText(AttrText(E, "Tag"), tag)) {
      return false;
    }
    const size_t end = Out_.Size();
    if (kind->Kind != TKind::Constructed && kind->Kind != TKind::Entity && kind->Kind != TKind::Binary &&
        !MembersEncode(E, Depth, end))
      return false;
    switch (kind->Kind) {
      case TKind::Constructed:
      case TKind::Entity: {
        for (int i = E.NodeCount() - 1; i >= 0; --i)
          if (!Encode(*E.Nodes()[i], Depth + 1)) return false;
        if (!PutHex(AttrText(E, "Value"))) return false;
        const uint32_t id = kind->Kind == TKind::Entity ? tag : kind->Id;
        // Identifier 00 with nothing in it would be read back as an end-of-contents.
        if (id == 0 && Out_.Size() == end) return false;
        return Header(id, end);
      }
      case TKind::Boolean:
        Out_.Put(AttrTrue(E, "Value") ? "FF" : "00");
        return Header(kind->Id, end);
      case TKind::Null:
        return Header(kind->Id, end);
      case TKind::Integer: {
        const std::string_view value = AttrText(E, "Value");
        if (AttrTrue(E, "Binary")) return PutHex(value) && Header(kind->Id, end);
        int64_t v = 0;
        if (!value.empty()) {
          v = TextToInt64Def(value, 0);
          if (v != TextToInt64Def(value, 1)) return false;
        }
        Out_.Put(Asn1EncodeInteger(v));
        return Header(kind->Id, end);
      }
      case TKind::BitString: {
        int unused = 0;
        if (!SmallNumberOf(AttrText(E, "Unused"), 255, unused) || !PutStringContent(E)) return false;
        std::string first;
        hex::AppendByte(first, static_cast<uint8_t>(unused));
        Out_.Put(first);
        return Header(kind->Id, end);
      }
      case TKind::String:
        return PutStringContent(E) && Header(kind->Id, end);
      case TKind::Oid: {
        const std::string_view value = AttrText(E, "Value");
        if (!IsWritableOid(value)) return false;
        Out_.Put(Asn1EncodeOid(value));
        return Header(kind->Id, end);
      }
      case TKind::UtcTime:
      case TKind::GenTime:
        return PutTime(E, kind->Kind == TKind::UtcTime) && Header(kind->Id, end);
      case TKind::Binary:
        return E.NodeCount() == 0 && PutHex(E.Value());
      case TKind::Object:
        return Object(E);
      case TKind::SignedData:
        return SignedData(E);
    }
    return false;
  }

  std::string Take() { return Out_.Take(); }

private:
  // Members of an element whose encoding does not hold them: each must still encode, so an element the
  // writer cannot encode fails the tree wherever it stands; their encodings are then dropped.
  bool MembersEncode(const TXmlDoc& E, int Depth, size_t End) {
    for (int i = E.NodeCount() - 1; i >= 0; --i)
      if (!Encode(*E.Nodes()[i], Depth + 1)) return false;
    Out_.Truncate(End);
    return true;
  }

  // Hex of the tree, in front of the text: false when it is not hex of even length. In upper case
  // when asked, as though the whole text were upper-cased at the end (what the writer makes itself
  // is upper case already).
  bool PutHex(std::string_view Hex) {
    if (Hex.size() % 2) return false;
    if (Hex.empty()) return true;
    return hexblocks::CopyTo(Out_.Front(Hex.size()), Hex, Options_.UpperCase);
  }

  // Identifier and length in front of the content written since End; false for identifier octets
  // that are no identifier.
  bool Header(uint32_t Id, size_t End) {
    uint8_t octets[kMaxIdentifierOctets];
    size_t count = 0;
    if (!IdentifierOctets(Id, octets, count)) return false;
    const uint64_t content = (Out_.Size() - End) / 2;
    char header[2 * kMaxIdentifierOctets + 2 * 9];
    size_t n = 0;
    const auto put = [&](uint8_t B) {
      header[n++] = hex::kDigits[B >> 4];
      header[n++] = hex::kDigits[B & 15];
    };
    for (size_t i = 0; i < count; ++i) put(octets[i]);
    if (content < 128) {
      put(static_cast<uint8_t>(content));
    } else {
      int count = 0;
      for (uint64_t v = content; v; v >>= 8) ++count;
      put(static_cast<uint8_t>(0x80 + count));
      for (int i = count - 1; i >= 0; --i) put(static_cast<uint8_t>(content >> (8 * i)));
    }
    Out_.Put(std::string_view(header, n));
    return true;
  }

  // String content: "Value" as hex when "Binary" is true, else the hex of its bytes.
  // The element named by the options takes its value from them.
  bool PutStringContent(const TXmlDoc& E) {
    const bool slot = &E == Options_.Slot;
    const std::string_view value = slot ? Options_.SlotValue : AttrText(E, "Value");
    if (slot ? Options_.SlotBinary : AttrTrue(E, "Binary")) return PutHex(value);
    PutTextHex(value);
    return true;
  }

  // The hex of Text's bytes.
  void PutTextHex(std::string_view Text) {
    if (!Text.empty()) hexblocks::EncodeTo(Out_.Front(2 * Text.size()), Text);
  }

  // YYMMDDhhmmssZ or YYYYMMDDhhmmssZ of the UTC moment.
  bool PutTime(const TXmlDoc& E, bool Utc) {
    const std::string_view value = AttrText(E, "Value");
    const std::string converted = AttrTrue(E, "Zulu") ? std::string() : StampToUTCStamp(value);
    const std::string_view stamp = AttrTrue(E, "Zulu") ? value : std::string_view(converted);
    if (stamp.size() < 19) return false;
    // Two digits of year name 1950 to 2049 only; any other year would be read back as another.
    if (Utc && !(stamp.substr(0, 4) >= "1950" && stamp.substr(0, 4) <= "2049")) return false;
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
    char* out = Out_.Front(2 * n);
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = hex::kDigits[static_cast<uint8_t>(text[i]) >> 4];
      out[2 * i + 1] = hex::kDigits[text[i] & 15];
    }
    return true;
  }

  // SEQUENCE { OID "ID", "Type" "Value" }; the element's own children and "Value" prefix do not count.
  bool Object(const TXmlDoc& E) {
    TXmlDoc sequence("SEQUENCE");
    sequence.New("OID")->SetPropValue("Value", AttrText(E, "ID"));
    const std::string_view type = AttrText(E, "Type");
    if (!type.empty()) sequence.New(type)->SetPropValue("Value", AttrText(E, "Value"));
    std::string der;
    return Asn1TreeToDer(sequence, der) && PutHex(der);
  }

  bool SignedData(const TXmlDoc& E) {
    if (!gSignedDataBuilder) return false;
    std::unique_ptr<TXmlDoc> request = E.Duplicate();
    std::string der;
    const bool built = gSignedDataBuilder(*request, der);
    WipeSecrets(*request);
    return built && PutHex(der);
  }

  // The working copy holds the signer's private key or the password of its key file; they are
  // overwritten before the copy is freed.
  static void WipeSecrets(TXmlDoc& Request) {
    // Assigning as many characters overwrites the key's own storage in place.
    for (std::string_view secret : {"Pvk", "CertificateFilePwd"})
      if (TXmlDoc* attr = Request.FindProperty(secret)) attr->SetValue(std::string(attr->Value().size(), '0'));
  }

  TBackText Out_;
  bool Received_;
  TAsn1WriteOptions Options_;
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
  for (int i = first; i < 8; ++i) hex::AppendByte(out, bytes[i]);
  return out;
}

std::string Asn1EncodeLength(uint64_t N) {
  std::string out;
  if (N < 128) {
    hex::AppendByte(out, static_cast<uint8_t>(N));
    return out;
  }
  int count = 0;
  for (uint64_t v = N; v; v >>= 8) ++count;
  hex::AppendByte(out, static_cast<uint8_t>(0x80 + count));
  for (int i = count - 1; i >= 0; --i) hex::AppendByte(out, static_cast<uint8_t>(N >> (8 * i)));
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

std::string Asn1DecodeOid(std::string_view ContentHex) {
  std::string bytes;
  BytesOfHex(ContentHex, bytes);
  return Asn1DecodeOidBytes(bytes);
}

std::string Asn1DecodeOidBytes(std::string_view Content) {
  std::string out;
  AppendOidBytes(out, Content);
  return out;
}

std::string Asn1ReadArc(std::string_view Bytes, size_t& Position) { return ReadArcValue(Bytes, Position).ToDecimal(); }

namespace {

// Reads the first element of the hex Input into Target; Used := the hex digits it took.
int ParseHex(TXmlDoc& Target, std::string_view Input, size_t& Used, size_t& Left) {
  Used = 0;
  Left = Input.size();
  if (Input.size() < 4) return 0;
  // Only the element's own bytes are decoded, so reading element after element stays linear.
  std::string bytes;
  BytesOfHex(Input.substr(0, 2 * kMaxHeadBytes), bytes);
  TByteCursor head(bytes);
  THead h;
  TakeHead(head, h);
  const size_t headBytes = bytes.size() - head.Size();
  const bool headWhole = head.Size() > 0 || Input.size() <= 2 * kMaxHeadBytes;
  if (headWhole && !h.Indefinite && h.Length <= Input.size() / 2 - headBytes)
    BytesOfHex(Input.substr(0, 2 * (headBytes + static_cast<size_t>(h.Length))), bytes);
  else
    BytesOfHex(Input, bytes);
  TByteCursor cursor(bytes);
  TDerReader reader(Target);
  const int count = reader.Element(cursor, &Target, nullptr, 1);
  Used = 2 * (bytes.size() - cursor.Size());
  Left = Input.size() - Used;
  return count;
}

}  // namespace

bool Asn1HoldsInexact(const TXmlDoc& Tree) {
  // Walked with a list of pending elements, so hand-built trees of any depth are safe.
  std::vector<const TXmlDoc*> pending{&Tree};
  while (!pending.empty()) {
    const TXmlDoc& node = *pending.back();
    pending.pop_back();
    if (AttrText(node, "Inexact") == "1") return true;
    for (const TXmlDoc* member : node.Nodes()) pending.push_back(member);
  }
  return false;
}

namespace {

// Universal identifiers that DER gives no element kept whole as an ENTITY: an end-of-contents, and
// the types the reader types whenever their content is DER (a BOOLEAN other than 00 or FF, an
// INTEGER not in its shortest form, a BIT STRING without its first octet, a NULL with content, an
// OID that is none); and, constructed, every universal type but SEQUENCE and SET (DER writes strings
// primitive).
bool IsNonDerIdentifier(uint32_t Id) {
  if (Id == 0x00 || Id == 0x01 || Id == 0x02 || Id == 0x03 || Id == 0x05 || Id == 0x06) return true;
  return Id >= 0x20 && Id < 0x40 && Id != 0x30 && Id != 0x31;
}

bool IsDerElement(const TXmlDoc& Node) {
  const std::string_view name = Node.Name();
  uint32_t id = 0;
  int number = 0;
  if (name == "ENTITY") return TagOfText(AttrText(Node, "Tag"), id) && !IsNonDerIdentifier(id);
  return !TagOfNumberName(name, number) || !IsNonDerIdentifier(static_cast<uint32_t>(number));
}

}  // namespace

bool Asn1ReadsAsDer(const TXmlDoc& Tree) {
  std::vector<const TXmlDoc*> pending{&Tree};
  while (!pending.empty()) {
    const TXmlDoc& node = *pending.back();
    pending.pop_back();
    if (!IsDerElement(node) || AttrText(node, "Inexact") == "1") return false;
    for (const TXmlDoc* member : node.Nodes()) pending.push_back(member);
  }
  return true;
}

int Asn1ParseElement(TXmlDoc& Target, std::string_view& Input) {
  size_t used = 0, left = 0;
  const int count = ParseHex(Target, Input, used, left);
  Input.remove_prefix(used);
  return count;
}

int Asn1DerToTree(TXmlDoc& Target, std::string_view Der) {
  size_t used = 0, left = 0;
  const int count = ParseHex(Target, Der, used, left);
  // What follows the element is not part of it; the root says how many bytes there were.
  if (count > 0 && left >= 2) {
    char buf[24];
    PutAttr(Target, "Trailing", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, left / 2).ptr - buf));
  }
  return count;
}

int Asn1DerBytesToTree(TXmlDoc& Target, std::string_view Der) {
  if (Der.size() < 2) return 0;
  TByteCursor cursor(Der);
  TDerReader reader(Target);
  const int count = reader.Element(cursor, &Target, nullptr, 1);
  if (count > 0 && cursor.Size() >= 1) {
    char buf[24];
    PutAttr(Target, "Trailing", std::string_view(buf, std::to_chars(buf, buf + sizeof buf, cursor.Size()).ptr - buf));
  }
  return count;
}

bool Asn1TreeToDer(const TXmlDoc& Tree, std::string& Der) {
  TDerWriter writer;
  if (!writer.Encode(Tree, 1)) return false;
  Der = writer.Take();
  return true;
}

bool Asn1TreeToDerWith(const TXmlDoc& Tree, const TAsn1WriteOptions& Options, std::string& Der) {
  TDerWriter writer(false, Options);
  if (!writer.Encode(Tree, 1)) return false;
  Der = writer.Take();
  return true;
}

bool Asn1TreeToReceivedDer(const TXmlDoc& Tree, std::string& Der) {
  TDerWriter writer(true);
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
    if (NibbleOf(value[i / 4]) >> (3 - i % 4) & 1) Target.New(Names[i]);
  return true;
}

std::string Asn1BytesOfHex(std::string_view Hex) {
  std::string bytes;
  BytesOfHex(Hex, bytes);
  return bytes;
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

std::string Asn1FileHexToDer(std::string Hex) {
  if (Hex.starts_with("30")) return Hex;
  std::string text;
  BytesOfHex(Hex, text);
  PemToDerHex(text);
  return text;
}

bool Asn1LoadFile(std::string_view Path, std::string& Hex) {
  std::string hex;
  if (!LoadFileEncoded(Path, hex, etHex)) return false;
  Hex = Asn1FileHexToDer(std::move(hex));
  return true;
}

}  // namespace qv

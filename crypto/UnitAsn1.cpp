#include "crypto/UnitAsn1.h"

#include <charconv>
#include <vector>

#include "common/UnitEncode.h"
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

}  // namespace

std::string Asn1EncodeInteger(int64_t V) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (56 - 8 * i));
  int first = 0;
  // A leading byte is redundant when it only repeats the sign of the next one.
  while (first < 7 && ((bytes[first] == 0x00 && !(bytes[first + 1] & 0x80)) ||
                       (bytes[first] == 0xFF && (bytes[first + 1] & 0x80))))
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

}  // namespace qv

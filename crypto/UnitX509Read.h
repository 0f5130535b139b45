// Reading decoded ASN.1 trees by position without changing them: a missing member or attribute
// reads as an empty element or text instead of being created, so reading a hostile tree never alters
// what is later re-encoded and digested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "platform/PlatformHex.h"

namespace qv::x509read {

inline const TXmlDoc& EmptyElement() {
  static const TXmlDoc empty;
  return empty;
}

// Member I (from 0), or the empty element.
inline const TXmlDoc& Member(const TXmlDoc& Element, size_t I) {
  const auto& nodes = Element.Nodes();
  return I < nodes.size() ? *nodes[I] : EmptyElement();
}

// The child the name designates, or the empty element.
inline const TXmlDoc& Named(const TXmlDoc& Element, std::string_view Name) {
  const TXmlDoc* child = Element.FindNode(Name);
  return child ? *child : EmptyElement();
}

// The attribute's text, '' when missing. The lookup creates nothing.
inline std::string_view Attr(const TXmlDoc& Element, std::string_view Name) { return Element.PropValue(Name); }

inline bool AttrBool(const TXmlDoc& Element, std::string_view Name) {
  const TXmlDoc* attribute = Element.FindProperty(Name);
  return attribute && attribute->AsBool();
}

// A string element's text: its "Value", decoded from hex when it is marked "Binary" or is an
// "ENTITY" (a string type without a name of its own); '' when that hex is no hex.
inline std::string StringOf(const TXmlDoc& Element) {
  const std::string_view value = Attr(Element, "Value");
  if (!AttrBool(Element, "Binary") && Element.Name() != "ENTITY") return std::string(value);
  std::string bytes;
  hex::Decode(value, bytes);
  return bytes;
}

// Exactly 40 hexadecimal digits (a SHA-1 digest), of either case.
inline bool IsSha1Hex(std::string_view Text) { return Text.size() == 40 && hex::IsHex(Text); }

// ---- Members of a certificate and a CRL ----
// Certificate and CertificateList: the signed body, the signature algorithm, the signature.
inline constexpr size_t kSignedBody = 0;
inline constexpr size_t kSignatureAlgorithm = 1;
inline constexpr size_t kSignatureValue = 2;
// AlgorithmIdentifier and SubjectPublicKeyInfo.
inline constexpr size_t kAlgorithmOid = 0;
inline constexpr size_t kPublicKeyAlgorithm = 0;
inline constexpr size_t kPublicKeyBits = 1;
// Validity.
inline constexpr size_t kNotBefore = 0;
inline constexpr size_t kNotAfter = 1;
// A revoked entry: the serial, the revocation date.
inline constexpr size_t kRevokedSerial = 0;
inline constexpr size_t kRevocationDate = 1;

// The members of a TBSCertificate after its optional version ([0], a "CONTEXT").
enum class TCertificateField : size_t { Serial, Signature, Issuer, Validity, Subject, PublicKey };

// A field of a TBSCertificate, found after the version when there is one (a v1 body has none).
inline const TXmlDoc& CertificateField(const TXmlDoc& Body, TCertificateField Field) {
  const size_t first = Member(Body, 0).Name() == "CONTEXT" ? 1 : 0;
  return Member(Body, first + static_cast<size_t>(Field));
}

// The members of a TBSCertList after its optional version (an "INTEGER"); nextUpdate and the
// revoked list are optional too and are found by what they are (CrlNextUpdate, CrlRevokedList).
enum class TCrlField : size_t { Signature, Issuer, ThisUpdate };

inline size_t CrlFirstField(const TXmlDoc& Body) { return Member(Body, 0).Name() == "INTEGER" ? 1 : 0; }

inline const TXmlDoc& CrlField(const TXmlDoc& Body, TCrlField Field) {
  return Member(Body, CrlFirstField(Body) + static_cast<size_t>(Field));
}

// The issuer Name of a CRL and its thisUpdate as stamp text.
inline const TXmlDoc& CrlIssuerName(const TXmlDoc& Crl) {
  return CrlField(Member(Crl, kSignedBody), TCrlField::Issuer);
}
inline std::string_view CrlThisUpdate(const TXmlDoc& Crl) {
  return Attr(CrlField(Member(Crl, kSignedBody), TCrlField::ThisUpdate), "Value");
}

inline bool IsTime(const TXmlDoc& Element) { return Element.Name() == "UTCTIME" || Element.Name() == "GENTIME"; }

// The member after thisUpdate when it is a time, else the empty element.
inline const TXmlDoc& CrlNextUpdate(const TXmlDoc& Body) {
  const TXmlDoc& next = Member(Body, CrlFirstField(Body) + static_cast<size_t>(TCrlField::ThisUpdate) + 1);
  return IsTime(next) ? next : EmptyElement();
}

// The revoked list: the first "SEQUENCE" after thisUpdate and the optional nextUpdate; nil when the
// CRL has none.
inline const TXmlDoc* CrlRevokedList(const TXmlDoc& Body) {
  size_t at = CrlFirstField(Body) + static_cast<size_t>(TCrlField::ThisUpdate) + 1;
  if (IsTime(Member(Body, at))) ++at;
  const TXmlDoc& list = Member(Body, at);
  return list.Name() == "SEQUENCE" ? &list : nullptr;
}

}  // namespace qv::x509read

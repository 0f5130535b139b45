// Reading decoded ASN.1 trees by position without changing them: a missing member or attribute
// reads as an empty element or text instead of being created, so reading a hostile tree never alters
// what is later re-encoded and digested.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Hex.h"

namespace qv::x509read {

inline const TXmlDoc& EmptyElement() {
  static const TXmlDoc empty;
  return empty;
}

// Member I (from 0), or the empty element.
inline const TXmlDoc& Member(const TXmlDoc& Element, size_t I) {
  const TXmlDocList& nodes = Element.Nodes();
  return I < nodes.size() ? *nodes[I] : EmptyElement();
}

// The child the name designates, or the empty element.
inline const TXmlDoc& Named(const TXmlDoc& Element, std::string_view Name) {
  const TXmlDoc* child = Element.FindNode(Name);
  return child ? *child : EmptyElement();
}

// The attribute's text, '' when missing. The lookup creates nothing.
inline std::string_view Attr(const TXmlDoc& Element, std::string_view Name) {
  const TXmlDoc* attribute = const_cast<TXmlDoc&>(Element).FindProperty(Name);
  return attribute ? std::string_view(attribute->Value()) : std::string_view();
}

inline bool AttrBool(const TXmlDoc& Element, std::string_view Name) {
  const TXmlDoc* attribute = const_cast<TXmlDoc&>(Element).FindProperty(Name);
  return attribute && attribute->AsBool();
}

// A string element's text: its "Value", decoded from hex when it is marked "Binary" or is an
// "ENTITY" (a string type without a name of its own).
inline std::string StringOf(const TXmlDoc& Element) {
  const std::string_view value = Attr(Element, "Value");
  if (AttrBool(Element, "Binary") || Element.Name() == "ENTITY") return asn1hex::BytesOf(value);
  return std::string(value);
}

// Exactly 40 hexadecimal digits (a SHA-1 digest), of either case.
inline bool IsSha1Hex(std::string_view Text) { return Text.size() == 40 && asn1hex::IsHex(Text); }

}  // namespace qv::x509read

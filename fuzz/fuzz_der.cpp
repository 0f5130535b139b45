// The DER reader and writer on any input: no crash; what the reader makes of DER the writer writes,
// byte for byte unless the reader marked an element "Inexact" (then the received encoding is refused);
// reading that back gives the same tree without the marks.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "platform/PlatformHex.h"

namespace {

bool IsMark(std::string_view Name) { return Name == "Inexact" || Name == "Trailing"; }

// The attributes of a node but the reader's marks.
std::vector<qv::TXmlDoc*> Values(qv::TXmlDoc& Node) {
  std::vector<qv::TXmlDoc*> out;
  for (int i = 0; i < Node.PropertyCount(); ++i)
    if (!IsMark(Node.GetPropertyByIndex(i)->Name())) out.push_back(Node.GetPropertyByIndex(i));
  return out;
}

// A equals B but for the reader's marks.
bool SameTree(qv::TXmlDoc& A, qv::TXmlDoc& B) {
  if (A.Name() != B.Name() || A.Value() != B.Value() || A.NodeCount() != B.NodeCount()) return false;
  const std::vector<qv::TXmlDoc*> a = Values(A), b = Values(B);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i]->Name() != b[i]->Name() || a[i]->Value() != b[i]->Value()) return false;
  for (int i = 0; i < A.NodeCount(); ++i)
    if (!SameTree(*A.GetNodeByIndex(i), *B.GetNodeByIndex(i))) return false;
  return true;
}

// An empty element of identifier 00: the writer refuses it, as it would read back as an end-of-contents.
bool HasEndMarker(qv::TXmlDoc& T) {
  if (T.Name() == "ENTITY" && T.NodeCount() == 0) {
    qv::TXmlDoc* tag = T.FindProperty("Tag");
    qv::TXmlDoc* value = T.FindProperty("Value");
    if (tag && tag->Value() == "0" && (!value || value->Value().empty())) return true;
  }
  for (int i = 0; i < T.NodeCount(); ++i)
    if (HasEndMarker(*T.GetNodeByIndex(i))) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  std::string hex;
  qv::hex::Append(hex, text);
  qv::TXmlDoc tree;
  if (qv::Asn1DerToTree(tree, hex) > 0) {
    std::string der;
    if (!qv::Asn1TreeToDer(tree, der)) {
      if (!HasEndMarker(tree)) abort();
      return 0;
    }
    // Bytes after the element are not part of it.
    const size_t trailing = 2 * static_cast<size_t>(std::atoll(tree.PropValue("Trailing").c_str()));
    const std::string_view received = std::string_view(hex).substr(0, hex.size() - trailing);
    if (!qv::Asn1HoldsInexact(tree) && der != received) abort();
    // The received encoding is the bytes read or nothing; a tree that is DER throughout is one.
    std::string exact;
    const bool whole = qv::Asn1TreeToReceivedDer(tree, exact);
    if (whole != !qv::Asn1HoldsInexact(tree) || (whole && exact != received)) abort();
    if (qv::Asn1ReadsAsDer(tree) && !whole) abort();
    qv::TXmlDoc again;
    if (qv::Asn1DerToTree(again, der) <= 0 || !SameTree(tree, again)) abort();
    std::string der2;
    if (!qv::Asn1TreeToDer(again, der2) || der2 != der) abort();
  }

  // The input as hex text itself: any case, any junk.
  qv::TXmlDoc loose;
  qv::Asn1DerToTree(loose, text);
  std::string ignored;
  qv::Asn1TreeToDer(loose, ignored);
  qv::Asn1DecodeOidBytes(text);
  qv::Asn1EncodeOid(text.substr(0, 512));
  return 0;
}

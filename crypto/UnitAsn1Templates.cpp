/*
 * Keeps the catalogue of ASN.1 shape templates as notation strings, builds them into TXmlDoc trees
 * and compares decoded trees with them. Asn1BuildTemplate reads a notation with itself as the
 * include callback, so a member "#18" becomes the tree of template 18, built into a new child.
 * Templates nest this way: 10 holds 9, which holds 18 and 19. Asn1MatchNode then walks a tree and
 * a template side by side, and template attributes beginning with "_" loosen the comparison and
 * are never compared with the tree. Asn1MatchTemplates builds each candidate afresh and stops at
 * the first one that matches.
 */
#include "crypto/UnitAsn1Templates.h"

#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1Notation.h"
#include "crypto/UnitCmsOids.h"

namespace qv {
namespace {

// An OID element of that value.
std::string OidNotation(std::string_view Oid) { return "OID(Value=" + std::string(Oid) + ")"; }

// The signedData content: version, digest algorithms, encapsulated content, then what a shape adds
// (certificates, CRLs), then the signer infos.
std::string SignedData(std::string_view DigestAlgorithms, std::string_view Content, std::string_view Added) {
  std::string inner = "INTEGER," + std::string(DigestAlgorithms) + "," + std::string(Content);
  // Added is empty for shapes with neither certificates nor CRLs, and then no member is appended,
  // which would otherwise be an element with an empty name.
  if (!Added.empty()) inner += "," + std::string(Added);
  // The final SET stands in the signer infos' place. "_dummynodes" leaves its members unchecked,
  // so any number of them matches.
  return "SEQUENCE[" + OidNotation(kCmsSignedDataOid) + ",CONTEXT[SEQUENCE[" + inner + ",SET(_dummynodes=1)]]]";
}

constexpr std::string_view kDigestOne = "SET[#18]";
// The content type OID and a CONTEXT whose members are unchecked. "_count=Ignore" also accepts a
// content SEQUENCE with only the OID or with nothing.
constexpr std::string_view kContent = "SEQUENCE(_count=Ignore)[OID,CONTEXT(_dummynodes=1)]";
// A CONTEXT whose every member must have template 10's shape: "_all" keeps the matcher on that one
// template member for each tree member, and "_count=Ignore" allows any number, zero included.
constexpr std::string_view kCertificates = "CONTEXT(_count=Ignore)[#10(_all=1)]";
constexpr std::string_view kCrls = "161(_count=Ignore)[#11(_all=1)]";

// Gives the notation for Id, or an empty string for an unknown id, which Asn1BuildTemplate treats
// as failure.
std::string Notation(int Id) {
  // Certificates come before CRLs, so the "both" shapes expect the certificates member ahead of
  // the CRLs member.
  const std::string both = std::string(kCertificates) + "," + std::string(kCrls);
  switch (Id) {
    case kTemplateSignaturePolicyWithHash:
      return "SEQUENCE[" + OidNotation(kCmsSignaturePolicyOid) +
             ",SET[SEQUENCE[OID,SEQUENCE[SEQUENCE[OID,NULL],OCTETSTRING]]]]";
    case kTemplateCommitmentType:
      return "SEQUENCE[" + OidNotation(kCmsCommitmentTypeOid) + ",SET[SEQUENCE[OID]]]";
    case kTemplateOtherNamePrintable:
      return "CONTEXT[OID,CONTEXT[PRINTABLESTRING]]";
    case kTemplateOtherNameOctets:
      return "CONTEXT[OID,CONTEXT[OCTETSTRING]]";
    case kTemplatePolicyWithCps:
      return "SEQUENCE[OID,SEQUENCE[SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.1),IA5STRING]]]";
    case kTemplatePolicyWithCpsAndNotice:
      return "SEQUENCE[OID,SEQUENCE[SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.1),IA5STRING],"
             "SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.2),SEQUENCE[ENTITY(Tag=26)]]]]";
    case kTemplateDistributionPointUri:
      return "SEQUENCE[CONTEXT[CONTEXT[ENTITY(Tag=134)]]]";
    case kTemplateAccessDescriptionUri:
      return "SEQUENCE[OID,ENTITY(Tag=134)]";
    case kTemplateCertificateBody:
      // TIME(_dummy=1) matches any element in that place whatever its name, because "_dummy"
      // returns before names are compared.
      return "SEQUENCE[CONTEXT[INTEGER],INTEGER,#18,#19,SEQUENCE[TIME(_dummy=1),TIME(_dummy=1)],#19,"
             "SEQUENCE[#18,BITSTRING],163[SEQUENCE(_count=Ignore)[SEQUENCE(_count=AtLeast,_all=1)[OID]]]]";
    case kTemplateCertificate:
      return "SEQUENCE[#9,#18,BITSTRING]";
    case kTemplateCrl:
      return "SEQUENCE[#16,#18,BITSTRING]";
    case kTemplateSignedData:
      return SignedData(kDigestOne, kContent, "");
    case kTemplateSignedDataWithCertificates:
      return SignedData(kDigestOne, kContent, kCertificates);
    case kTemplateSignedDataWithCrls:
      return SignedData(kDigestOne, kContent, kCrls);
    case kTemplateSignedDataWithBoth:
      return SignedData(kDigestOne, kContent, both);
    case kTemplateCrlBody:
      // With "AtLeast" only the first five members are compared. Any later members of the tree
      // pass unchecked, because the pairing loop stops once the template's members run out.
      return "SEQUENCE(_count=AtLeast)[INTEGER,#18,#19,UTCTIME,UTCTIME]";
    case kTemplateSignaturePolicyWithoutHash:
      return "SEQUENCE[" + OidNotation(kCmsSignaturePolicyOid) + ",SET[SEQUENCE[OID]]]";
    case kTemplateAlgorithmWithNull:
      return "SEQUENCE[OID,NULL]";
    case kTemplateName:
      // There must be at least one SET. Each SET must hold exactly one SEQUENCE of an OID and any
      // second element, because the SET has no "_count" and so needs exactly its one template
      // member.
      return "SEQUENCE(_count=AtLeast)[SET(_all=1)[SEQUENCE[OID,TAG(_dummy=1)]]]";
    case kTemplateRecordVersion0:
      return "SEQUENCE[INTEGER(Value=0),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN]";
    case kTemplateRecordVersion1:
      return "SEQUENCE[INTEGER(Value=1),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,OCTETSTRING,OCTETSTRING,"
             "OCTETSTRING,SEQUENCE(_dummynodes=1)]";
    case kTemplateRecordVersion2:
      return "SEQUENCE[INTEGER(Value=2),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,OCTETSTRING,"
             "OCTETSTRING,OCTETSTRING,SEQUENCE(_dummynodes=1)]";
    case kTemplateSigningToolAttribute:
      return "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.1.1.2),SET[SEQUENCE[OID,CONTEXT[OCTETSTRING,OCTETSTRING,"
             "OCTETSTRING,OCTETSTRING,OCTETSTRING],163[OID,OCTETSTRING]]]]";
    case kTemplateBundle:
      // A bare "SET" has no members, so the digest-algorithm SET must be empty. The content
      // SEQUENCE's members are not checked.
      return SignedData("SET", "SEQUENCE(_dummynodes=1)", "");
    case kTemplateBundleWithCertificates:
      return SignedData("SET", "SEQUENCE(_dummynodes=1)", kCertificates);
    case kTemplateBundleWithCrls:
      return SignedData("SET", "SEQUENCE(_dummynodes=1)", kCrls);
    case kTemplateBundleWithBoth:
      return SignedData("SET", "SEQUENCE(_dummynodes=1)", both);
    case kTemplateTerminalBindingAttribute:
      return "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.1),SET[OCTETSTRING]]";
    case kTemplateTimeLimitAttribute:
      return "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.2),SET[UTCTIME]]";
    default:
      return {};
  }
}

// Attributes are looked up without creating any, so matching never changes either tree.
bool Flag(const TXmlDoc& Template, std::string_view Name) {
  // Only a present attribute whose AsBool is true counts; an absent one reads as false.
  const TXmlDoc* attr = Template.FindProperty(Name);
  return attr && attr->AsBool();
}

std::string_view AttrText(const TXmlDoc& Node, std::string_view Name) { return Node.PropValue(Name); }

// Compares member counts under the template's "_count". "Ignore" always passes, "AtLeast" and
// "AtMost" bound the tree's count by the template's, and any other value needs equal counts. For
// example, a five-member template with "AtLeast" accepts a tree with seven members.
bool CountMatches(const TXmlDoc& Tree, const TXmlDoc& Template) {
  const std::string_view rule = AttrText(Template, "_count");
  if (rule == "Ignore") return true;
  if (rule == "AtLeast") return Tree.NodeCount() >= Template.NodeCount();
  if (rule == "AtMost") return Tree.NodeCount() <= Template.NodeCount();
  return Tree.NodeCount() == Template.NodeCount();
}

}  // namespace

// An unknown Id gives false with Target untouched. A nested include that fails gives false with
// Target partly built.
bool Asn1BuildTemplate(int Id, TXmlDoc& Target) {
  const std::string notation = Notation(Id);
  return !notation.empty() && Asn1ReadNotation(notation, Target, Asn1BuildTemplate);
}

void Asn1MatchNode(const TXmlDoc& Tree, const TXmlDoc& Template, bool& Result) {
  // A "_dummy" element matches anything and leaves Result as it came, which is why Result must be
  // true on entry.
  if (Flag(Template, "_dummy")) return;
  Result = Tree.Name() == Template.Name();
  if (!Result) return;
  const bool dummyMembers = Flag(Template, "_dummymembers");
  // Template attributes beginning with "_" are rules, not values, and are skipped. Every other
  // attribute must equal the tree's attribute text exactly, so OID(Value=...) pins the OID while a
  // bare OID accepts any.
  if (!dummyMembers && Template.PropertyCount() > 0 && !Flag(Template, "_dummyprops")) {
    for (const TXmlDoc* a : const_cast<TXmlDoc&>(Template).Properties()) {
      const TXmlDoc& attr = *a;
      if (attr.Name().starts_with('_')) continue;
      Result = AttrText(Tree, attr.Name()) == attr.Value();
      if (!Result) return;
    }
  }
  // "_dummymembers" skips both the attribute check and the member check; "_dummynodes" skips only
  // the members.
  if (dummyMembers || Flag(Template, "_dummynodes")) return;
  Result = CountMatches(Tree, Template);
  if (!Result) return;
  // i walks the template's members and j the tree's. i stays put on a member marked "_all", so
  // that member must match every remaining tree member, and the loop stops when either list ends.
  // For example, under a parent with "_count=AtLeast", template [A,B(_all=1)] against tree
  // [A,B,B,B] compares A with A, then B with each B.
  int i = 0;
  for (int j = 0; i < Template.NodeCount() && j < Tree.NodeCount(); ++j) {
    const TXmlDoc& part = *Template.Nodes()[i];
    Asn1MatchNode(*Tree.Nodes()[j], part, Result);
    if (!Result) return;
    if (!Flag(part, "_all")) ++i;
  }
}

bool Asn1MatchTemplate(const TXmlDoc& Tree, const TXmlDoc& Template) {
  // Asn1MatchNode leaves Result unchanged for a "_dummy" root, so it must start true.
  bool result = true;
  Asn1MatchNode(Tree, Template, result);
  return result;
}

bool Asn1MatchTemplates(const TXmlDoc& Tree, std::span<const int> Ids, int& Id) {
  for (int id : Ids) {
    // A fresh tree for each id, so no node of one candidate remains in the next.
    TXmlDoc shape;
    if (Asn1BuildTemplate(id, shape) && Asn1MatchTemplate(Tree, shape)) {
      Id = id;
      return true;
    }
  }
  // Id is 0 both when nothing matched and when Ids is empty or holds only unknown ids.
  Id = 0;
  return false;
}

bool Asn1MatchTemplates(const TXmlDoc& Tree, std::initializer_list<int> Ids, int& Id) {
  // The list's elements live until the end of the full expression, so the span stays valid for the
  // whole call.
  return Asn1MatchTemplates(Tree, std::span<const int>(Ids.begin(), Ids.size()), Id);
}

bool Asn1MatchesAny(const TXmlDoc& Tree, std::span<const int> Ids) {
  int id = 0;
  return Asn1MatchTemplates(Tree, Ids, id);
}

bool Asn1MatchesAny(const TXmlDoc& Tree, std::initializer_list<int> Ids) {
  return Asn1MatchesAny(Tree, std::span<const int>(Ids.begin(), Ids.size()));
}

}  // namespace qv

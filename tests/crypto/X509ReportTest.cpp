// The report readers: names, general names, extensions, CRL extensions and resources, on the test
// PKI's certificates (whose content the maker fixes) and on malformed extension values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/X509TestSupport.h"

using namespace qv;
using x509test::Tree;

namespace {

// The element at a "\" path, created nowhere; nullptr when missing.
const TXmlDoc* Find(const TXmlDoc& Root, const std::string& Path) {
  // Splits Path on backslashes and looks up each part with FindNode under the node found so far,
  // so "A\\B" finds B under A. As soon as a part is missing the node becomes null and the loop
  // stops. A trailing backslash makes the last part an empty name.
  const TXmlDoc* node = &Root;
  size_t at = 0;
  while (node && at <= Path.size()) {
    const size_t cut = Path.find('\\', at);
    const std::string part = Path.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
    node = node->FindNode(part);
    if (cut == std::string::npos) break;
    at = cut + 1;
  }
  return node;
}

std::string Text(const TXmlDoc& Root, const std::string& Path) {
  const TXmlDoc* node = Find(Root, Path);
  // "<missing>" tells a missing element apart from an element that exists with empty text.
  return node ? node->Value() : "<missing>";
}

// The children's names, or name=text where a child has text, joined with ",".
std::string Children(const TXmlDoc* Node) {
  // A null node gives "<missing>", while a node without children gives "".
  if (!Node) return "<missing>";
  std::string out;
  for (const TXmlDoc* child : Node->Nodes()) {
    if (!out.empty()) out += ',';
    out += child->Name();
    if (!child->Value().empty()) out += "=" + child->Value();
  }
  return out;
}

std::string Children(const TXmlDoc& Root, const std::string& Path) { return Children(Find(Root, Path)); }

// The first child of a certificate or CRL tree is its signed body. In the tests below, body index
// 5 is the subject and index 3 the issuer.
TXmlDoc& Body(TXmlDoc& Certificate) { return *Certificate.Nodes().at(0); }

// "163" is the decimal form of the hex tag A3 that ReportOf writes for a certificate's extension
// wrapper.
std::unique_ptr<TXmlDoc> ExtensionReport(const std::string& File) {
  auto certificate = Tree(File);
  auto report = std::make_unique<TXmlDoc>("Extended");
  const TXmlDoc* wrapper = Body(*certificate).FindNode("163");
  // A certificate without the wrapper gives an empty report and does not fail.
  if (wrapper) {
    EXPECT_TRUE(X509ExtensionsToReport(*wrapper, *report));
  }
  return report;
}

// All values are hex text, so the content length in bytes is half its character count: Tlv("04",
// "AABB") passes 2 to Asn1EncodeLength.
std::string Tlv(const std::string& Tag, const std::string& Content) {
  return Tag + Asn1EncodeLength(Content.size() / 2) + Content;
}

std::string Extension(const std::string& Oid, const std::string& ValueHex, bool Critical = false) {
  // The BOOLEAN "0101FF" appears only for critical extensions. Without it the report shows
  // Critical=0, as the default is.
  return Tlv("30", Tlv("06", Asn1EncodeOid(Oid)) + (Critical ? "0101FF" : "") + Tlv("04", ValueHex));
}

// The report of a "163" wrapper holding the given Extension DERs.
std::unique_ptr<TXmlDoc> ReportOf(const std::vector<std::string>& Extensions, bool Crl = false) {
  // The extensions are wrapped in a SEQUENCE, then in the A3 tag for a certificate or A0 for a
  // CRL, and parsed back into a tree before being read.
  std::string list;
  for (const std::string& e : Extensions) list += e;
  auto wrapper = x509test::TreeOfHex(Tlv(Crl ? "A0" : "A3", Tlv("30", list)));
  auto report = std::make_unique<TXmlDoc>("Extended");
  EXPECT_TRUE(Crl ? CrlExtensionsToReport(*wrapper, *report) : X509ExtensionsToReport(*wrapper, *report));
  return report;
}

// The subject key identifier of ca.cer, against which objects it issued compare their authority
// key identifier.
std::string CaKeyIdentifier() {
  return Text(*ExtensionReport("ca.cer"), "SubjectKeyIdentifier\\Content\\KeyIdentifier");
}

}  // namespace

TEST(X509Report, NamesInOrderWithTheirElements) {
  auto certificate = Tree("full.cer");
  TXmlDoc subject("Subject");
  EXPECT_TRUE(X509NameToReport(*Body(*certificate).Nodes().at(5), subject));
  EXPECT_EQ(Children(&subject),
            "C=BR,ST=Sao Paulo,L=Campinas,O=Quorvane Test,OU=Readers,CN=Full Extensions,SerialNumber=12345,"
            "Description=every form,E=full@quorvane.test,Info");
  // An attribute type without its own element name keeps its dotted OID as ID and its value as
  // Content.
  EXPECT_EQ(Children(subject, "Info"), "ID=2.5.4.4,Content=Surname");

  TXmlDoc issuer("Issuer");
  X509NameToReport(*Body(*certificate).Nodes().at(3), issuer);
  EXPECT_EQ(Children(&issuer), "C=BR,O=Quorvane Test,OU=Kestrin,CN=Quorvane Kestrin Test CA");
}

// The subject holds one part with two values, and only the first value in DER order reaches the
// report.
TEST(X509Report, OnlyTheFirstValueOfANamePart) {
  auto certificate = Tree("multivalue.cer");
  TXmlDoc subject;
  X509NameToReport(*Body(*certificate).Nodes().at(5), subject);
  // DER orders the SET: the serial number's encoding sorts before the common name's.
  EXPECT_EQ(Children(&subject), "C=BR,O=Quorvane Test,SerialNumber=777");
}

TEST(X509Report, HexValuesOfNamesAreDecoded) {
  // One name part: a SET that holds a SEQUENCE of the type OID and a value under the given tag.
  auto part = [](const std::string& Oid, const std::string& Tag, const std::string& ValueHex) {
    return Tlv("31", Tlv("30", Tlv("06", Asn1EncodeOid(Oid)) + Tlv(Tag, ValueHex)));
  };
  // E-mail as IA5String, a BMPString, a T61String (an ENTITY) and an unknown type whose content is
  // left as it stands.
  auto name = x509test::TreeOfHex(Tlv("30", part("1.2.840.113549.1.9.1", "16", cryptotest::HexOfBytes("a@b.example")) +
                                                part("2.5.4.3", "1E", "004B00E90021") +
                                                part("2.5.4.10", "14", cryptotest::HexOfBytes("Org")) +
                                                part("2.5.4.42", "0C", cryptotest::HexOfBytes("Given Name"))));
  TXmlDoc report;
  X509NameToReport(*name, report);
  ASSERT_EQ(report.NodeCount(), 4);
  EXPECT_EQ(report.Nodes()[0]->Name(), "E");
  EXPECT_EQ(report.Nodes()[0]->Value(), "a@b.example");
  EXPECT_EQ(report.Nodes()[1]->Name(), "CN");
  // The six BMPString bytes come back as they stand, zero bytes included, not converted to another
  // encoding.
  EXPECT_EQ(report.Nodes()[1]->Value(), std::string("\0K\0\xE9\0!", 6));
  EXPECT_EQ(report.Nodes()[2]->Name(), "O");
  EXPECT_EQ(report.Nodes()[2]->Value(), "Org");
  // The given-name type has no short element, so it falls to the generic form with ID and Content.
  EXPECT_EQ(Children(report.Nodes()[3]), "ID=2.5.4.42,Content=Given Name");
}

TEST(X509Report, EveryExtensionFormOfTheFullCertificate) {
  const auto report = ExtensionReport("full.cer");
  EXPECT_EQ(Children(report.get()),
            "BasicConstraintsV3,KeyUsage,ExtendedKeyUsage,SubjectKeyIdentifier,AuthorityKeyIdentifierV2,"
            "SubjectAlternativeNameV2,IssuerAlternativeNameV2,CertificatePoliciesV2,CRLDistributionPointsV2,"
            "CertificateAuthorityInfo,MSCertificateTemplateName,MSCAVersion,Info");
  const TXmlDoc& r = *report;

  // An end entity's empty SEQUENCE still gives both fields.
  EXPECT_EQ(Children(r, "BasicConstraintsV3"), "Critical=0,Content");
  // An empty SEQUENCE still yields both elements, with empty text.
  EXPECT_EQ(Children(r, "BasicConstraintsV3\\Content"), "CA,PathLength");

  EXPECT_EQ(Text(r, "KeyUsage\\Critical"), "1");
  EXPECT_EQ(Children(r, "KeyUsage\\Content"),
            "DigitalSignature,NonRepudiation,KeyEncipherment,DataEncipherment,KeyAgreement,EncipherOnly,DecipherOnly");

  EXPECT_EQ(Text(r, "ExtendedKeyUsage\\Critical"), "0");
  // A purpose the table does not know keeps its dotted OID as the text of "Unknown".
  EXPECT_EQ(Children(r, "ExtendedKeyUsage\\Content"),
            "ServerAuthentication,ClientAuthentication,CodeSigning,EmailProtection,TimeStamping,OCSPSigning,MSEFS,"
            "Unknown=1.2.3.4.5");

  EXPECT_EQ(Children(r, "SubjectKeyIdentifier\\Content"), "KeyIdentifier=0102030405060708090A0B0C0D0E0F1011121314");

  // The key identifier matches ca.cer's own, and the issuer and serial of the issuing certificate
  // follow it.
  EXPECT_EQ(Children(r, "AuthorityKeyIdentifierV2\\Content"),
            "KeyIdentifier=" + CaKeyIdentifier() + ",Issuer,SerialNumber=1000");
  EXPECT_EQ(Children(r, "AuthorityKeyIdentifierV2\\Content\\Issuer"),
            "C=BR,O=Vorlim Test,OU=Vorlim Test Root,CN=Vorlim Test Root v2");

  const TXmlDoc* san = Find(r, "SubjectAlternativeNameV2\\Content");
  ASSERT_NE(san, nullptr);
  ASSERT_EQ(san->NodeCount(), 9);
  const auto& names = san->Nodes();
  EXPECT_EQ(names[0]->Name() + "=" + names[0]->Value(), "RFC822Name=full@quorvane.test");
  // "Other" keeps the name's own XML as its text, which is why that text contains "Tag".
  EXPECT_EQ(names[1]->Name(), "Other");  // dNSName
  EXPECT_NE(names[1]->Value().find("Tag"), std::string::npos);
  EXPECT_EQ(names[2]->Name(), "Other");  // uniformResourceIdentifier
  EXPECT_EQ(names[3]->Name() + "=" + names[3]->Value(),
            "ICPBrasilOtherNameTitular=01011970123456789010000000000000000000000000");
  EXPECT_EQ(names[4]->Name() + "=" + names[4]->Value(), "ICPBrasilOtherNameCNPJ=12345678000199");
  EXPECT_EQ(names[5]->Name() + "=" + names[5]->Value(), "ICPBrasilOtherNameCeiPJ=000000000000");
  EXPECT_EQ(names[6]->Name(), "ICPBrasilOtherName");
  EXPECT_NE(names[6]->Value().find("1.3.6.1.4.1.47213.8.1"), std::string::npos);
  EXPECT_EQ(names[7]->Name(), "Other");  // an otherName whose value is a UTF8String
  EXPECT_NE(names[7]->Value().find("1.3.6.1.4.1.47213.8.2"), std::string::npos);
  EXPECT_EQ(names[8]->Name(), "Name");
  EXPECT_EQ(Children(names[8]), "C=BR,O=Quorvane Test,CN=Directory Name");

  // Only the first name and the start of the second are compared, since the rest of an "Other" is
  // XML.
  EXPECT_EQ(Children(r, "IssuerAlternativeNameV2\\Content").substr(0, 33), "RFC822Name=ca@quorvane.test,Other");

  const TXmlDoc* policies = Find(r, "CertificatePoliciesV2\\Content");
  ASSERT_NE(policies, nullptr);
  ASSERT_EQ(policies->NodeCount(), 3);
  EXPECT_EQ(Children(policies->Nodes()[0]), "ID=1.3.6.1.4.1.47213.1.2.4,URL=http://pki.quorvane.test/cps/full");
  EXPECT_EQ(Children(policies->Nodes()[1]),
            "ID=1.3.6.1.4.1.47213.1.2.1,URL=HTTP://PKI.QUORVANE.TEST/CA.CRL,UserNotice=Test certificate, no reliance");
  // A policy with no qualifier the reader knows keeps its whole encoding, as hex, under Content.
  EXPECT_EQ(Children(policies->Nodes()[2]), "Content=300C060A2B0601040182F06D0909");

  const TXmlDoc* points = Find(r, "CRLDistributionPointsV2\\Content");
  ASSERT_NE(points, nullptr);
  ASSERT_EQ(points->NodeCount(), 2);
  EXPECT_EQ(points->Nodes()[0]->Name() + "=" + points->Nodes()[0]->Value(), "URL=http://pki.quorvane.test/ca.crl");
  EXPECT_EQ(points->Nodes()[1]->Name(), "Other");

  const TXmlDoc* access = Find(r, "CertificateAuthorityInfo\\Content");
  ASSERT_NE(access, nullptr);
  // The four entries are the OCSP URL, the issuers' URL, an unknown access method with its OID and
  // URL, and one that is reported as Other.
  ASSERT_EQ(access->NodeCount(), 4);
  EXPECT_EQ(access->Nodes()[0]->Name() + "=" + access->Nodes()[0]->Value(), "OCSPURL=http://ocsp.quorvane.test/");
  EXPECT_EQ(access->Nodes()[1]->Name() + "=" + access->Nodes()[1]->Value(),
            "IssuersURL=http://pki.quorvane.test/ca.cer");
  EXPECT_EQ(Children(access->Nodes()[2]), "ID=1.3.6.1.4.1.47213.7,URL=http://pki.quorvane.test/other");
  EXPECT_EQ(access->Nodes()[3]->Name(), "Other");
  EXPECT_EQ(Children(access->Nodes()[3]), "SEQUENCE");  // a copy of the access description

  EXPECT_EQ(Text(r, "MSCertificateTemplateName\\Content"), "KestrinSigner");
  // The version comes back as decimal text.
  EXPECT_EQ(Text(r, "MSCAVersion\\Content"), "65537");
  // An extension outside the table becomes Info with its OID, its critical flag and the hex
  // content of its OCTET STRING.
  EXPECT_EQ(Children(r, "Info"), "ID=1.3.6.1.4.1.47213.5.5,Critical=1,Content=0403010203");
}

TEST(X509Report, IntermediateConstraintsAndTheRootsOwnIdentifier) {
  const auto report = ExtensionReport("ca.cer");
  EXPECT_EQ(Children(*report, "BasicConstraintsV3"), "Critical=1,Content");
  EXPECT_EQ(Children(*report, "BasicConstraintsV3\\Content"), "CA=1,PathLength=0");
  EXPECT_EQ(Children(*report, "KeyUsage\\Content"), "KeyCertSign,CRLSign");
  const auto root = ExtensionReport("root.cer");
  // The intermediate's authority key identifier has to equal the root's subject key identifier.
  EXPECT_EQ(Text(*report, "AuthorityKeyIdentifierV2\\Content\\KeyIdentifier"),
            Text(*root, "SubjectKeyIdentifier\\Content\\KeyIdentifier"));
  EXPECT_EQ(Children(*root, "CertificatePoliciesV2\\Content\\Policy"),
            "ID=1.3.6.1.4.1.47214.1.1.9,URL=http://pki.quorvane.test/cps/root");
}

TEST(X509Report, CrlExtensions) {
  auto crl = Tree("ca.crl");
  TXmlDoc report;
  // In the CRL body the extension wrapper is the element named "CONTEXT".
  EXPECT_TRUE(CrlExtensionsToReport(*Body(*crl).FindNode("CONTEXT"), report));
  EXPECT_EQ(Children(&report), "AuthorityKeyIdentifierV2,CRLNumber");
  EXPECT_EQ(Children(report, "AuthorityKeyIdentifierV2\\Content"), "KeyIdentifier=" + CaKeyIdentifier());
  EXPECT_EQ(Children(report, "CRLNumber"), "Critical=0,Content=5");
  // The certificate table is not the CRL's.
  const auto mixed = ReportOf({Extension("2.5.29.20", "020107"), Extension("2.5.29.15", "03020186")}, true);
  EXPECT_EQ(Children(mixed.get()), "CRLNumber,Info");
}

TEST(X509Report, ResourcesKeepAUrlUnderTheFirstKindThatNamesIt) {
  TXmlDoc resources;
  EXPECT_TRUE(X509CollectResources(*ExtensionReport("full.cer"), resources));
  // The distribution point repeats the second policy's CPS in other letter case.
  ASSERT_EQ(resources.NodeCount(), 3);
  EXPECT_EQ(resources.Nodes()[0]->Name() + " " + resources.Nodes()[0]->GetPropValue("URL"),
            "Policy http://pki.quorvane.test/cps/full");
  EXPECT_EQ(resources.Nodes()[1]->Name() + " " + resources.Nodes()[1]->GetPropValue("URL"),
            "Policy HTTP://PKI.QUORVANE.TEST/CA.CRL");
  EXPECT_EQ(resources.Nodes()[2]->Name() + " " + resources.Nodes()[2]->GetPropValue("URL"),
            "Issuer http://pki.quorvane.test/ca.cer");

  // Collected again into the same element, nothing is added; another certificate adds its own.
  X509CollectResources(*ExtensionReport("full.cer"), resources);
  EXPECT_EQ(resources.NodeCount(), 3);
  X509CollectResources(*ExtensionReport("ca.cer"), resources);
  // ca.cer adds three URLs, and the one at index 4 is its CRL.
  ASSERT_EQ(resources.NodeCount(), 6);
  EXPECT_EQ(resources.Nodes()[4]->Name() + " " + resources.Nodes()[4]->GetPropValue("URL"),
            "CRL http://pki.quorvane.test/root.crl");
}

TEST(X509Report, AnExtensionTwiceGivesTwoElements) {
  const auto report = ReportOf({Extension("2.5.29.19", "3000"), Extension("2.5.29.19", "30030101FF", true)});
  EXPECT_EQ(Children(report.get()), "BasicConstraintsV3,BasicConstraintsV3");
  // The second copy was marked critical and sets CA to TRUE, and its PathLength is still present
  // with no text.
  EXPECT_EQ(Children(report->Nodes()[1]->FindNode("Content")), "CA=1,PathLength");
}

// Malformed values of known extensions: each gives its content (or none) without crashing.
TEST(X509Report, MalformedExtensionValues) {
  // Key usage traced by hand: "03020780" has 7 unused bits and the byte 80, so only bit 0
  // (DigitalSignature) is set. "0303070080" sets bit 8 in its second byte, giving DecipherOnly.
  // Each row's Content is the expected Children() of the one extension's Content element.
  struct TRow {
    const char* Name;
    const char* Oid;
    const char* Value;
    const char* Content;  // Children() of the element's "Content"
  } rows[] = {
      {"key usage, empty bit string", "2.5.29.15", "0300", ""},
      {"key usage, no bits", "2.5.29.15", "030100", ""},
      {"key usage, more unused bits than bits", "2.5.29.15", "0302FF80", ""},
      {"key usage, seven unused bits", "2.5.29.15", "03020780", "DigitalSignature"},
      {"key usage, bit 8", "2.5.29.15", "0303070080", "DecipherOnly"},
      {"key usage, bits past 8 ignored", "2.5.29.15", "030400000040", ""},
      {"key usage, no value", "2.5.29.15", "", ""},
      {"subject key identifier, constructed", "2.5.29.14", "24030401AA", "KeyIdentifier=24030401AA"},
      {"subject key identifier, not a string", "2.5.29.14", "020101", "KeyIdentifier=020101"},
      {"authority key identifier, constructed key identifier", "2.5.29.35", "3005A0030401AA", "KeyIdentifier"},
      {"authority key identifier, constructed serial", "2.5.29.35", "3005A2030201FF", "SerialNumber"},
      {"authority key identifier, key and serial", "2.5.29.35", "30078001AA820201FF",
       "KeyIdentifier=AA,SerialNumber=01FF"},
      {"authority key identifier, issuer without names", "2.5.29.35", "3002A100", "Issuer"},
      {"authority key identifier, issuer as a primitive", "2.5.29.35", "30028100", ""},
      {"basic constraints, path length of nine bytes", "2.5.29.19", "300E0101FF0209010203040506070809",
       "CA=1,PathLength=010203040506070809"},
      {"basic constraints, negative path length", "2.5.29.19", "30030201FF", "CA,PathLength=-1"},
      {"basic constraints, path length of 2^32", "2.5.29.19", "30070205" "0100000000", "CA,PathLength=4294967296"},
      {"basic constraints, path length of -2^39", "2.5.29.19", "30070205" "8000000000",
       "CA,PathLength=-549755813888"},
      {"basic constraints, not a sequence", "2.5.29.19", "0500", "CA,PathLength"},
      {"extended key usage, a member that is no OID", "2.5.29.37", "30070603550403" "0500", "Unknown=2.5.4.3,Unknown"},
      {"policies, garbage", "2.5.29.32", "3003FF0100", "Policy"},
      {"distribution points, empty", "2.5.29.31", "3000", ""},
      {"authority information, garbage member", "1.3.6.1.5.5.7.1.1", "30020500", "Other"},
      {"template name, not a BMPString", "1.3.6.1.4.1.311.20.2", "0C034142FF", ""},
      {"template name, odd BMPString", "1.3.6.1.4.1.311.20.2", "1E03004100", ""},
      {"CA version, huge", "1.3.6.1.4.1.311.21.1", "020A0102030405060708090A", ""},
  };
  // Every row has to give exactly one element, whatever its value, before its Content is compared.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    const auto report = ReportOf({Extension(row.Oid, row.Value)});
    ASSERT_EQ(report->NodeCount(), 1);
    EXPECT_EQ(Children(report->Nodes()[0]->FindNode("Content")), row.Content);
  }
}

TEST(X509Report, ExtensionsWithoutAnIdentifierAreSkipped) {
  // A SEQUENCE holding a BOOLEAN and an OCTET STRING but no OID, then a known OID and finally a
  // bare NULL. Only the middle entry has an identifier, so it alone becomes an element.
  const std::string noOid = Tlv("30", "0101FF" + Tlv("04", "0500"));
  const auto report = ReportOf({noOid, Extension("1.2.3", "0500"), "0500"});
  EXPECT_EQ(Children(report.get()), "Info");
  EXPECT_EQ(Children(report->Nodes()[0]), "ID=1.2.3,Critical=0,Content=0500");
  // Empty trees give true from both readers and add nothing to the target.
  TXmlDoc empty, target;
  EXPECT_TRUE(X509ExtensionsToReport(empty, target));
  EXPECT_TRUE(CrlExtensionsToReport(empty, target));
  EXPECT_EQ(target.NodeCount(), 0);
}

// Junk after every known extension identifier: the readers return true and never crash.
TEST(X509Report, JunkValuesOfEveryKnownExtension) {
  const char* oids[] = {"2.5.29.15", "2.5.29.37", "2.5.29.19", "2.5.29.14", "2.5.29.35", "2.5.29.17",
                        "2.5.29.18", "2.5.29.32", "2.5.29.31", "1.3.6.1.5.5.7.1.1", "1.3.6.1.4.1.311.20.2",
                        "1.3.6.1.4.1.311.21.1", "2.5.29.20"};
  // The junk covers empty and truncated tags, indefinite and overlong lengths, and nested context
  // tags that are empty or cut short.
  const char* junk[] = {"", "00", "FF", "FFFF", "30", "3080", "308000", "3001", "30810130",
                        "A0", "A08400000001", "3003A00130", "3006A004A002A000", "24", "1E01",
                        "3004A402A000", "3005A003A40130", "0401", "0380", "0302FFFF"};
  for (const char* oid : oids)
    for (const char* value : junk) {
      SCOPED_TRACE(std::string(oid) + " " + value);
      // Each value is read both as a certificate extension and as a CRL extension, and each report
      // is then passed on to X509CollectResources.
      for (bool crl : {false, true}) {
        const auto report = ReportOf({Extension(oid, value)}, crl);
        EXPECT_EQ(report->NodeCount(), 1);
        TXmlDoc resources;
        EXPECT_TRUE(X509CollectResources(*report, resources));
      }
    }
}

TEST(X509Report, GeneralNameForms) {
  // An otherName: [0] holding the type OID and an explicit [0] that wraps the value under the
  // given tag.
  auto other = [](const std::string& Oid, const std::string& Tag, const std::string& Text) {
    return Tlv("A0", Tlv("06", Asn1EncodeOid(Oid)) + Tlv("A0", Tlv(Tag, cryptotest::HexOfBytes(Text))));
  };
  struct TRow {
    const char* Name;
    std::string Der;
    const char* Element;
    const char* Text;  // nullptr: not checked
  } rows[] = {
      {"rfc822Name", "8109612E6240632E6F7267", "RFC822Name", "a.b@c.org"},
      {"rfc822Name constructed", "A1050C03782E79", "RFC822Name", ""},
      {"directoryName", "A40F300D310B3009060355040613024252", "Name", ""},
      {"directoryName without a name", "A400", "Name", ""},
      {"otherName Titular", other("2.16.76.1.3.1", "13", "123"), "ICPBrasilOtherNameTitular", "123"},
      {"otherName Responsavel", other("2.16.76.1.3.2", "13", "123"), "ICPBrasilOtherNameResponsavel", "123"},
      {"otherName CNPJ as octets", other("2.16.76.1.3.3", "04", "456"), "ICPBrasilOtherNameCNPJ", "456"},
      {"otherName DadosResponsavel", other("2.16.76.1.3.4", "04", "ABC"), "ICPBrasilOtherNameDadosResponsavel",
       "ABC"},
      {"otherName DadosTituloEleitor", other("2.16.76.1.3.5", "13", "7"), "ICPBrasilOtherNameDadosTituloEleitor",
       "7"},
      {"otherName CeiPF", other("2.16.76.1.3.6", "13", "8"), "ICPBrasilOtherNameCeiPF", "8"},
      {"otherName CeiPJ", other("2.16.76.1.3.7", "13", "9"), "ICPBrasilOtherNameCeiPJ", "9"},
      {"otherName of another type", other("1.2.3", "13", "x"), "ICPBrasilOtherName", nullptr},
      {"otherName as UTF8String", other("2.16.76.1.3.1", "0C", "123"), "Other", nullptr},
      {"otherName as IA5String", other("2.16.76.1.3.1", "16", "123"), "Other", nullptr},
      {"dNSName", "8203782E79", "Other", nullptr},
      {"empty", "", "Other", nullptr},
  };
  // Every form has to give exactly one element and leave its input tree as it was. "Other" and
  // "ICPBrasilOtherName" also have to carry the input's XML as their text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    auto name = x509test::TreeOfHex(row.Der);
    const std::string before = name->XML();
    TXmlDoc target;
    EXPECT_TRUE(X509GeneralNameToReport(*name, target));
    ASSERT_EQ(target.NodeCount(), 1);
    EXPECT_EQ(target.Nodes()[0]->Name(), row.Element);
    if (row.Text) {
      EXPECT_EQ(target.Nodes()[0]->Value(), row.Text);
    }
    if (std::string(row.Element) == "Other" || std::string(row.Element) == "ICPBrasilOtherName") {
      EXPECT_EQ(target.Nodes()[0]->Value(), before);
    }
    EXPECT_EQ(name->XML(), before);
  }
  // A directoryName reports the name's parts as children, here just the country.
  auto directory = x509test::TreeOfHex("A40F300D310B3009060355040613024252");
  TXmlDoc target;
  X509GeneralNameToReport(*directory, target);
  EXPECT_EQ(Children(target.Nodes()[0]), "C=BR");
}

// The signed-data builder: the tree it writes (byte for byte against a golden file), its request
// attributes, own-key and store mode, and its messages read back by openssl cms and by our verifier.
#include "crypto/UnitCmsBuild.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitStringUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCAPICOM.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitLibEay32.h"
#include "platform/PlatformCertStore.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/CryptoTestSupport.h"
#include "tests/crypto/X509TestSupport.h"
#include "tests/platform/CertStoreTestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using cryptotest::BytesOfHexText;
using cryptotest::HexOfBytes;
using qvtest::ShellQuote;

constexpr int64_t kJun2025 = 1748736000000;  // 2025-06-01 00:00 UTC
constexpr int64_t kJan2050 = 2524608000000;  // 2050-01-01 00:00 UTC
const std::string kContent = "Content of the builder tests.\n";

// Dotted OIDs, compared with the "Value" property that OidAt reads from a tree node.
constexpr const char* kDataOid = "1.2.840.113549.1.7.1";
constexpr const char* kSha1Oid = "1.3.14.3.2.26";
constexpr const char* kMd5Oid = "1.2.840.113549.2.5";
constexpr const char* kMd4Oid = "1.2.840.113549.2.4";
constexpr const char* kRsaOid = "1.2.840.113549.1.1.1";
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kPolicy = "1.2.840.113549.1.9.16.2.15";
constexpr const char* kCommitment = "1.2.840.113549.1.9.16.2.16";
constexpr const char* kDocumentName = "1.3.6.1.4.1.311.88.2.1";
constexpr const char* kDocumentDescription = "1.3.6.1.4.1.311.88.2.2";
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";

// Paths into a ContentInfo tree.
constexpr const char* kSignedData = "{1}\\{0}";
// The other paths extend these: kEncap and kCertificates step into kSignedData, and kSignedAttrs
// adds step {3} to kSignerInfo.
constexpr const char* kEncap = "{1}\\{0}\\{2}";
constexpr const char* kCertificates = "{1}\\{0}\\{3}";
constexpr const char* kSignerInfo = "{1}\\{0}\\{4}\\{0}";
constexpr const char* kSignedAttrs = "{1}\\{0}\\{4}\\{0}\\{3}";

const TXmlDoc& At(const TXmlDoc& Tree, const std::string& Path) {
  // One shared placeholder is returned for any failed lookup after a non-fatal failure is
  // recorded, so chained calls go on without a null dereference.
  static const TXmlDoc kNone("missing");
  const TXmlDoc* node = Tree.Lookup(Path);
  if (!node) ADD_FAILURE() << "no element at " << Path;
  return node ? *node : kNone;
}

std::string Der(const TXmlDoc& Node) {
  std::string der;
  // A failed encoding is recorded against the node's name and the string is returned as it stands.
  EXPECT_TRUE(Asn1TreeToDer(Node, der)) << Node.Name();
  return der;
}

std::string OidAt(const TXmlDoc& Tree, const std::string& Path) { return At(Tree, Path).PropValue("Value"); }

// The type OIDs of the signed attributes, in order.
std::vector<std::string> AttributeTypes(const TXmlDoc& Cms) {
  std::vector<std::string> types;
  // Child {0} of each attribute is its type OID, so the list keeps the order the attributes were
  // written in.
  for (const TXmlDoc* attribute : At(Cms, kSignedAttrs).Nodes()) types.push_back(OidAt(*attribute, "{0}"));
  return types;
}

// The DER of the value of the signed attribute of that type ('' when there is none).
std::string AttributeValue(const TXmlDoc& Cms, const std::string& Type, int Which = 0) {
  for (const TXmlDoc* attribute : At(Cms, kSignedAttrs).Nodes())
    if (OidAt(*attribute, "{0}") == Type && Which-- == 0) return Der(At(*attribute, "{1}\\{0}"));
  return {};
}

std::string Sha1Hex(const std::string& Bytes) {
  // The command line serves as an independent SHA-1 over the raw bytes.
  const auto r = qvtest::RunShell("openssl dgst -sha1 -binary", Bytes);
  return HexOfBytes(r.output);
}

// Certificates from the test PKI and from the store fixtures are two separate sources, read by
// different helpers.
std::string PkiCertHex(const std::string& Name) { return x509test::DerHex(Name + ".cer"); }

std::string StoreCertHex(const std::string& Name) {
  return HexOfBytes(qvtest::ReadFileBytes(storetest::Fixture(Name + ".cer")));
}

class CmsBuild : public storetest::StoreDrive {
protected:
  void SetUp() override {
    // The store drive comes first, then the library, the ASN.1 accessors and the builder. The bias
    // of 180 minutes is picked up by ReloadTzBias, and with the fixed clock it makes the signing
    // time, and so the whole message, the same on every run. The golden file and the pinned
    // digests rely on that.
    StoreDrive::SetUp();
    LoadCryptoLibrary();
    InstallAsn1Accessors();
    InstallCmsSignedDataBuilder();
    platform::FixTimeZoneBias(180);
    ReloadTzBias();
    platform::FixClock(kJun2025);
    CapicomErrors.clear();
  }
  void TearDown() override {
    // Restores the real clock and bias and reloads the bias before clearing the builder hook with
    // nullptr, finalising CAPICOM and unloading the library, roughly the reverse of SetUp.
    platform::FixClock(std::nullopt);
    platform::FixTimeZoneBias(std::nullopt);
    ReloadTzBias();
    InstallAsn1SignedDataBuilder(nullptr);
    FinalizeUnitCAPICOM();
    UnloadCryptoLibrary();
    StoreDrive::TearDown();
  }

  // Signing with the test PKI's terminal key and certificate.
  static TSignedDataArgs OwnKey() {
    // Own-key mode: the key and certificate travel in the arguments, with nothing read from a
    // certificate store.
    TSignedDataArgs args;
    args.Certificates = {PkiCertHex("terminal")};
    args.Pvk = x509test::PrivateKey("terminal");
    args.Content = kContent;
    return args;
  }

  // The same as a request element of the writer.
  static std::unique_ptr<TXmlDoc> OwnKeyElement() {
    // The properties mirror OwnKey: Certificate0 holds the first certificate, then Pvk and
    // Content.
    auto request = std::make_unique<TXmlDoc>("SIGNEDDATA");
    request->SetPropValue("Certificate0", PkiCertHex("terminal"));
    request->SetPropValue("Pvk", x509test::PrivateKey("terminal"));
    request->SetPropValue("Content", kContent);
    return request;
  }

  static std::string Build(const TSignedDataArgs& Args) {
    // CreateSignedData writes hex text, not raw DER, as BytesOfHexText on the golden path and
    // TreeOfHex show; a failure is recorded and the string returned as left.
    std::string der;
    EXPECT_TRUE(CreateSignedData(Args, der));
    return der;
  }

  // Whether `openssl cms -verify -noverify` takes the message (the signature over the signed
  // attributes and the content digest), and the content it gives out.
  bool OpensslAccepts(const std::string& DerHex, const std::string& Expected, bool Detached = false) const {
    // Writes the message bytes and the expected content to the drive's Temp folder and deletes any
    // earlier out.bin, so output from a previous call cannot pass. -noverify skips the chain check
    // and -binary keeps the bytes as they are; the result counts only if openssl exits with 0 and
    // writes exactly Expected.
    const fs::path dir = Root() / "Temp";
    qvtest::WriteFileBytes(dir / "m.der", BytesOfHexText(DerHex));
    qvtest::WriteFileBytes(dir / "content.bin", Expected);
    fs::remove(dir / "out.bin");
    const auto r = qvtest::RunShell("openssl cms -verify -binary -noverify -inform DER -in " +
                                    ShellQuote((dir / "m.der").string()) +
                                    (Detached ? " -content " + ShellQuote((dir / "content.bin").string()) : "") +
                                    " -out " + ShellQuote((dir / "out.bin").string()) + " 2>/dev/null");
    return r.exitCode == 0 && qvtest::ReadFileBytes(dir / "out.bin") == Expected;
  }

  // The last signer's "Signature\Status" in our verifier's report.
  static std::string OurStatus(const std::string& DerHex) {
    // Runs our report over the parsed message and reads the last signer's status; a report without
    // a Signers element, or with none in it, yields "<no signer>", which no test expects.
    const auto cms = x509test::TreeOfHex(DerHex);
    TXmlDoc report;
    CmsSignedDataReport(*cms, report, true, false, nullptr, nullptr);
    const TXmlDoc* signers = report.Lookup("Signers");
    if (!signers || signers->NodeCount() == 0) return "<no signer>";
    return signers->Nodes().back()->ValueAt("Signature\\Status");
  }
};

// ---- The tree ---------------------------------------------------------------------------------

TEST_F(CmsBuild, MinimalRequestMatchesTheGoldenFile) {
  const std::string der = Build(OwnKey());
  const fs::path golden = fs::path(QV_FIXTURES_DIR) / "cms-build" / "own-key.der";
  // With no golden file the test writes one from this run and fails on purpose so it gets checked
  // by hand; deleting the file regenerates it on the next run.
  if (!fs::exists(golden)) {
    qvtest::WriteFileBytes(golden, BytesOfHexText(der));
    FAIL() << "golden file written, check it by hand: " << golden;
  }
  EXPECT_EQ(der, HexOfBytes(qvtest::ReadFileBytes(golden)));
}

TEST_F(CmsBuild, MinimalRequestGivesVersion1DataSha1AttachedAndFourAttributes) {
  const auto cms = x509test::TreeOfHex(Build(OwnKey()));
  EXPECT_EQ(OidAt(*cms, "{0}"), "1.2.840.113549.1.7.2");
  EXPECT_EQ(Der(At(*cms, std::string(kSignedData) + "\\{0}")), "020101");
  EXPECT_EQ(Der(At(*cms, std::string(kSignedData) + "\\{1}")), "310B300906052B0E03021A0500");
  // 1E is the 30 bytes of kContent, so the content travels inside the message.
  EXPECT_EQ(Der(At(*cms, kEncap)), "302D06092A864886F70D010701A020041E" + HexOfBytes(kContent));
  ASSERT_EQ(At(*cms, kCertificates).NodeCount(), 1);
  // The tag A0 is followed by the encoded length of the certificate in bytes, the hex length
  // halved, and then the certificate itself.
  EXPECT_EQ(Der(At(*cms, kCertificates)),
            "A0" + Asn1EncodeLength(PkiCertHex("terminal").size() / 2) + PkiCertHex("terminal"));

  // The signer is named by the issuer and serial number of its certificate.
  const auto cert = x509test::Tree("terminal.cer");
  const std::string signer = kSignerInfo;
  EXPECT_EQ(Der(At(*cms, signer + "\\{0}")), "020101");
  // The issuer and serial number are compared with children {0}\{3} and {0}\{1} of the
  // certificate's own tree.
  EXPECT_EQ(Der(At(*cms, signer + "\\{1}\\{0}")), Der(At(*cert, "{0}\\{3}")));
  EXPECT_EQ(Der(At(*cms, signer + "\\{1}\\{1}")), Der(At(*cert, "{0}\\{1}")));
  EXPECT_EQ(Der(At(*cms, signer + "\\{1}\\{1}")), "02021010");
  EXPECT_EQ(OidAt(*cms, signer + "\\{2}\\{0}"), kSha1Oid);
  EXPECT_EQ(OidAt(*cms, signer + "\\{4}\\{0}"), kRsaOid);
  EXPECT_EQ(At(*cms, signer).NodeCount(), 6);       // no unsigned attributes
  EXPECT_EQ(At(*cms, kSignedData).NodeCount(), 5);  // no CRLs

  // The four default attributes come in this fixed order.
  EXPECT_EQ(AttributeTypes(*cms),
            (std::vector<std::string>{kContentType, kMessageDigest, kSigningTime, kSigningCertificate}));
  EXPECT_EQ(AttributeValue(*cms, kContentType), "06092A864886F70D010701");
  EXPECT_EQ(AttributeValue(*cms, kMessageDigest), "0414" + Sha1Hex(kContent));
  // UTCTime, in UTC: the local clock stands at 21:00 of the day before, three hours behind.
  EXPECT_EQ(AttributeValue(*cms, kSigningTime), "170D" + HexOfBytes("250601000000Z"));
  const std::string certHash = Sha1Hex(qvtest::ReadFileBytes(x509test::PkiFile("terminal.cer")));
  // The signing-certificate value ends with the SHA-1 of the certificate file's bytes.
  EXPECT_EQ(AttributeValue(*cms, kSigningCertificate), "301A301830160414" + certHash);
}

TEST_F(CmsBuild, EveryAttributeInItsPlace) {
  // Commitment gives one attribute per comma-separated OID. Attributes takes items split by ';',
  // each an OID and the hex DER of its value, and every added attribute follows the signing
  // certificate in the order given.
  TSignedDataArgs args = OwnKey();
  args.Policy = "1.2.3.4";
  args.Commitment = "1.2.3.1,1.2.3.2";
  args.DocumentName = "A";
  args.DocumentDescription = "D\xE9";  // Windows-1252 e acute
  args.Attributes = "1.2.3.9,0500;1.2.3.10,020105";
  const std::string der = Build(args);
  const auto cms = x509test::TreeOfHex(der);
  EXPECT_EQ(
      AttributeTypes(*cms),
      (std::vector<std::string>{kContentType, kMessageDigest, kSigningTime, kPolicy, kCommitment, kCommitment,
                                kDocumentName, kDocumentDescription, kSigningCertificate, "1.2.3.9", "1.2.3.10"}));
  EXPECT_EQ(AttributeValue(*cms, kPolicy), "300506032A0304");
  EXPECT_EQ(AttributeValue(*cms, kCommitment, 0), "300506032A0301");
  EXPECT_EQ(AttributeValue(*cms, kCommitment, 1), "300506032A0302");
  // Each text character becomes its code followed by a zero byte: "A" gives 4100 and the e acute
  // E900, so the lengths are 2 and 4 bytes.
  EXPECT_EQ(AttributeValue(*cms, kDocumentName), "04024100");
  EXPECT_EQ(AttributeValue(*cms, kDocumentDescription), "04044400E900");
  EXPECT_EQ(AttributeValue(*cms, "1.2.3.9"), "0500");
  EXPECT_EQ(AttributeValue(*cms, "1.2.3.10"), "020105");
  // Unsorted attributes still verify: the signature covers them in the order written.
  EXPECT_TRUE(OpensslAccepts(der, kContent));
  EXPECT_EQ(OurStatus(der), "OK");
}

// Each row sets Type, Hash and Policy of the own-key arguments; an empty string leaves that one to
// the builder's default.
struct TShapeRow {
  const char* name;
  const char* type;
  const char* hash;
  const char* policy;
  bool built;
  const char* version;    // DER of the SignedData version
  const char* digestOid;  // in digestAlgorithms and in the SignerInfo
  const char* policyDer;  // the policy attribute's value, '' for none
  bool openssl;           // openssl's MD4 DigestInfo differs from the standard one
};

// Hash values the builder does not take, a SHA-256 OID or the word "MD5", fall back to SHA-1
// rather than fail. The policy takes an OID alone, or an OID, a hash OID and a hex hash; every
// other comma count, or a hash that is not hex, is refused. A content type other than data changes
// the version DER from 020101 to 020103.
const TShapeRow kShapes[] = {
    {"data_sha1", "", "", "", true, "020101", kSha1Oid, "", true},
    {"data_named", kDataOid, kSha1Oid, "", true, "020101", kSha1Oid, "", true},
    {"other_type", "1.2.840.113549.1.9.16.1.4", "", "", true, "020103", kSha1Oid, "", true},
    {"md5", "", kMd5Oid, "", true, "020101", kMd5Oid, "", true},
    {"md4", "", kMd4Oid, "", true, "020101", kMd4Oid, "", false},
    {"sha256_is_unknown", "", "2.16.840.1.101.3.4.2.1", "", true, "020101", kSha1Oid, "", true},
    {"hash_word_is_unknown", "", "MD5", "", true, "020101", kSha1Oid, "", true},
    {"policy_alone", "", "", "1.2.3.4", true, "020101", kSha1Oid, "300506032A0304", true},
    {"policy_with_hash", "", "", "1.2.3.4,1.3.14.3.2.26,00112233", true, "020101", kSha1Oid,
     "301806032A03043011300906052B0E03021A0500040400112233", true},
    {"policy_one_comma", "", "", "1.2.3.4,1.3.14.3.2.26", false, "", "", "", true},
    {"policy_three_commas", "", "", "1.2.3.4,1.3.14.3.2.26,00,00", false, "", "", "", true},
    {"policy_hash_not_hex", "", "", "1.2.3.4,1.3.14.3.2.26,XY", false, "", "", "", true},
};

class CmsBuildShape : public CmsBuild, public testing::WithParamInterface<TShapeRow> {};

TEST_P(CmsBuildShape, TypeHashAndPolicy) {
  const TShapeRow& row = GetParam();
  TSignedDataArgs args = OwnKey();
  args.Type = row.type;
  args.Hash = row.hash;
  args.Policy = row.policy;
  // A refused build must replace the preset with an empty string.
  std::string der = "untouched";
  ASSERT_EQ(CreateSignedData(args, der), row.built);
  if (!row.built) {
    EXPECT_EQ(der, "");
    return;
  }
  const auto cms = x509test::TreeOfHex(der);
  EXPECT_EQ(Der(At(*cms, std::string(kSignedData) + "\\{0}")), row.version);
  EXPECT_EQ(OidAt(*cms, std::string(kSignedData) + "\\{1}\\{0}\\{0}"), row.digestOid);
  EXPECT_EQ(OidAt(*cms, std::string(kSignerInfo) + "\\{2}\\{0}"), row.digestOid);
  EXPECT_EQ(OidAt(*cms, std::string(kSignerInfo) + "\\{4}\\{0}"), kRsaOid);
  // An empty type means the data OID, and the content-type attribute must equal the encapsulated
  // type.
  const std::string type = *row.type ? row.type : kDataOid;
  EXPECT_EQ(OidAt(*cms, std::string(kEncap) + "\\{0}"), type);
  EXPECT_EQ(AttributeValue(*cms, kContentType), Der(At(*cms, std::string(kEncap) + "\\{0}")));
  EXPECT_EQ(AttributeValue(*cms, kPolicy), row.policyDer);
  // Rows marked false are signed with MD4, which openssl checks differently, so only our verifier
  // judges them.
  if (row.openssl) {
    EXPECT_TRUE(OpensslAccepts(der, kContent));
  }
  EXPECT_EQ(OurStatus(der), "OK");
}

INSTANTIATE_TEST_SUITE_P(Rows, CmsBuildShape, testing::ValuesIn(kShapes), qvtest::RowName{});

TEST_F(CmsBuild, DetachedLeavesTheContentOutAndStillDigestsIt) {
  // Dettached leaves only the content type in the encapsulated content, yet the message digest is
  // still over kContent; openssl takes the right content and refuses one with a byte added.
  TSignedDataArgs args = OwnKey();
  args.Dettached = true;
  const std::string der = Build(args);
  const auto cms = x509test::TreeOfHex(der);
  EXPECT_EQ(Der(At(*cms, kEncap)), "300B06092A864886F70D010701");
  EXPECT_EQ(AttributeValue(*cms, kMessageDigest), "0414" + Sha1Hex(kContent));
  EXPECT_TRUE(OpensslAccepts(der, kContent, true));
  EXPECT_FALSE(OpensslAccepts(der, kContent + "x", true));
}

TEST_F(CmsBuild, BinaryContentIsItsBytesAndTheSameAsItsText) {
  // With Binary the Content is hex text turned into bytes, so "616263" is "abc"; with the clock
  // fixed, both messages must be identical byte for byte.
  TSignedDataArgs text = OwnKey();
  text.Content = "abc";
  TSignedDataArgs binary = OwnKey();
  binary.Content = "616263";
  binary.Binary = true;
  const auto a = x509test::TreeOfHex(Build(text));
  const auto b = x509test::TreeOfHex(Build(binary));
  EXPECT_EQ(Der(At(*a, kEncap)), Der(At(*b, kEncap)));
  EXPECT_EQ(AttributeValue(*b, kMessageDigest), "0414A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Der(*a), Der(*b));
  // Hex digits of either case name the same bytes; the message is upper-case hex all the same.
  binary.Content = "6a6B63";
  // upper is copied before the certificate is lower-cased, so it keeps the case it was given; the
  // attribute hex goes to both in lower case.
  TSignedDataArgs upper = binary;
  upper.Content = "6A6B63";
  upper.Attributes = binary.Attributes = "1.2.3.9,0101ff";
  binary.Certificates[0] = LowerCaseText(binary.Certificates[0]);
  EXPECT_EQ(Build(binary), Build(upper));

  // Bytes that are no text: zeros and bytes above 127.
  const std::string bytes("\x00\xFF\x80 zero\x00", 8);
  binary.Content = HexOfBytes(bytes);
  const std::string der = Build(binary);
  EXPECT_TRUE(OpensslAccepts(der, bytes));
  EXPECT_EQ(OurStatus(der), "OK");
}

TEST_F(CmsBuild, RequestElementGetsItsDefaultsAndTakesThePrefixInAnyCase) {
  // Properties named "attribute." in any case become added attributes, while "Attributes" lacks
  // the dot and is ignored.
  auto request = OwnKeyElement();
  request->SetPropValue("attribute.first", "1.2.3.9,0500");
  request->SetPropValue("ATTRIBUTE.second", "1.2.3.10,020101");
  request->SetPropValue("Attributes", "1.2.3.11,0500");  // no prefix: not an attribute
  std::string der;
  ASSERT_TRUE(CmsBuildSignedData(*request, der));
  // The build writes its defaults back into the element: the data OID for Type and "1" for
  // SigningTime.
  EXPECT_EQ(request->PropValue("Type"), kDataOid);
  EXPECT_EQ(request->PropValue("SigningTime"), "1");
  const auto cms = x509test::TreeOfHex(der);
  EXPECT_EQ(AttributeTypes(*cms), (std::vector<std::string>{kContentType, kMessageDigest, kSigningTime,
                                                            kSigningCertificate, "1.2.3.9", "1.2.3.10"}));
  EXPECT_EQ(AttributeValue(*cms, "1.2.3.9"), "0500");
  EXPECT_EQ(OurStatus(der), "OK");

  // Setting SigningTime to "0" on the same element drops the signing-time attribute.
  request->SetPropValue("SigningTime", "0");
  ASSERT_TRUE(CmsBuildSignedData(*request, der));
  EXPECT_EQ(AttributeValue(*x509test::TreeOfHex(der), kSigningTime), "");
}

// The signing time is a UTCTime, as the receivers expect: from 2050 on it has no two-digit year, and
// only a request without it can be built.
TEST_F(CmsBuild, SigningTimeIsUtcTimeUntil2049) {
  // kJan2050 is the first moment with no two-digit UTCTime year, so the build fails with the
  // signing time on and succeeds with it off. One second earlier, 1000 milliseconds before, gives
  // the last UTCTime, 491231235959Z, in UTC whatever the local bias.
  platform::FixClock(kJan2050);
  TSignedDataArgs args = OwnKey();
  std::string der;
  EXPECT_FALSE(CreateSignedData(args, der));
  args.SigningTime = false;
  EXPECT_TRUE(CreateSignedData(args, der));
  platform::FixClock(kJan2050 - 1000);
  args.SigningTime = true;
  ASSERT_TRUE(CreateSignedData(args, der));
  EXPECT_EQ(AttributeValue(*x509test::TreeOfHex(der), kSigningTime), "170D" + HexOfBytes("491231235959Z"));
}

// ---- Refusals ---------------------------------------------------------------------------------

struct TRefusalRow {
  const char* name;
  // Each row changes one thing in OwnKey's arguments; the comma operator in some of the lambdas
  // runs both assignments in turn.
  std::function<void(TSignedDataArgs&)> change;
};

const TRefusalRow kRefusals[] = {
    {"no_key", [](TSignedDataArgs& A) { A.Pvk.clear(); }},
    {"key_not_a_key", [](TSignedDataArgs& A) { A.Pvk = "AAAA"; }},
    {"key_of_another_certificate", [](TSignedDataArgs& A) { A.Pvk = x509test::PrivateKey("publisher"); }},
    {"no_certificate", [](TSignedDataArgs& A) { A.Certificates.clear(); }},
    {"first_certificate_empty",
     [](TSignedDataArgs& A) {
       // The first entry counts even though a valid certificate follows it.
       A.Certificates = {"", PkiCertHex("terminal")};
     }},
    {"certificate_not_hex", [](TSignedDataArgs& A) { A.Certificates = {"30ZZ"}; }},
    {"certificate_not_a_certificate", [](TSignedDataArgs& A) { A.Certificates = {"3003020101"}; }},
    {"certificate_with_trailing_bytes", [](TSignedDataArgs& A) { A.Certificates[0] += "0500"; }},
    {"version_1_certificate", [](TSignedDataArgs& A) { A.Certificates = {PkiCertHex("v1")}; }},
    {"binary_empty", [](TSignedDataArgs& A) { A.Binary = true, A.Content.clear(); }},
    {"binary_odd_length", [](TSignedDataArgs& A) { A.Binary = true, A.Content = "61626"; }},
    {"binary_not_hex", [](TSignedDataArgs& A) { A.Binary = true, A.Content = "abc!"; }},
    {"attribute_not_finished_der", [](TSignedDataArgs& A) { A.Attributes = "1.2.3.9,05"; }},
    {"attribute_two_elements", [](TSignedDataArgs& A) { A.Attributes = "1.2.3.9,05000500"; }},
    {"attribute_not_hex", [](TSignedDataArgs& A) { A.Attributes = "1.2.3.9,zz"; }},
    {"attribute_empty_item", [](TSignedDataArgs& A) { A.Attributes = "1.2.3.9,0500;;1.2.3.10,0500"; }},
};

class CmsBuildRefusal : public CmsBuild, public testing::WithParamInterface<TRefusalRow> {};

TEST_P(CmsBuildRefusal, GivesFalseAndNoResult) {
  TSignedDataArgs args = OwnKey();
  GetParam().change(args);
  std::string der = "untouched";
  // CreateSignedData empties the output on refusal.
  EXPECT_FALSE(CreateSignedData(args, der));
  EXPECT_EQ(der, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, CmsBuildRefusal, testing::ValuesIn(kRefusals), qvtest::RowName{});

TEST_F(CmsBuild, FailedBuildLeavesTheDerUntouched) {
  auto request = OwnKeyElement();
  // A policy with a single comma has too few parts. On the writer path a refusal leaves the output
  // string as it was, where CreateSignedData empties it.
  request->SetPropValue("Policy", "1.2.3,4.5");
  std::string der = "untouched";
  EXPECT_FALSE(CmsBuildSignedData(*request, der));
  EXPECT_EQ(der, "untouched");
}

// The terminal's certificate with its public key replaced by one of 320 bits: too small for the
// DigestInfo of SHA-1 with the padding it needs.
std::string CertificateWithSmallKey() {
  auto cert = x509test::Tree("terminal.cer");
  // The modulus is 82 hex digits, 41 bytes: a zero byte, then 40 bytes, 320 bits. The INTEGER
  // length 29 is 41 and the SEQUENCE length 30 is 48: 2 + 41 bytes of modulus plus 5 of exponent.
  // A 40-byte modulus cannot hold PKCS#1 v1.5 padding of at least 11 bytes around the 35-byte
  // SHA-1 DigestInfo.
  const std::string modulus = "00C1" + std::string(76, '0') + "01";
  const std::string key = "30300229" + modulus + "0203010001";
  // Node {0}\{6}\{1} of the certificate tree takes the new key, and the re-encoded certificate is
  // returned as hex.
  cert->GetNode("{0}\\{6}\\{1}")->SetPropValue("Value", key);
  return Der(*cert);
}

TEST_F(CmsBuild, KeyTooSmallForTheDigestInfoFailsWithoutTheWord) {
  TSignedDataArgs args = OwnKey();
  args.Certificates = {CertificateWithSmallKey()};
  std::string der = "untouched";
  EXPECT_FALSE(CreateSignedData(args, der));
  EXPECT_EQ(der, "");
  // Through the writer as part of a larger tree: the tree fails, and "SmallKey" reaches nothing.
  TXmlDoc tree("SEQUENCE");
  // The SIGNEDDATA element nested in a SEQUENCE makes the whole tree fail to encode; the output
  // stays as it was, and the tree's XML must not pick up any text with "SmallKey" in it.
  TXmlDoc& request = *tree.New("SIGNEDDATA");
  request.SetPropValue("Certificate0", args.Certificates[0]);
  request.SetPropValue("Pvk", args.Pvk);
  request.SetPropValue("Content", "abc");
  der = "untouched";
  EXPECT_FALSE(Asn1TreeToDer(tree, der));
  EXPECT_EQ(der, "untouched");
  EXPECT_EQ(tree.XML().find("SmallKey"), std::string::npos);
}

// A content past the short and the two-byte length forms, as text, as hex of either case and left
// out: the message stays byte for byte what the builder gave before (the digest of its DER hex at a
// fixed moment), and openssl takes it.
struct TLargeRow {
  const char* name;
  bool Binary;
  bool Lower;
  bool Detached;
  const char* Sha1OfDer;
};

const TLargeRow kLargeRows[] = {
    {"Text", false, false, false, "0176C7EC2440C35AD63364BF233BF523382AA9D9"},
    {"UpperHex", true, false, false, "0176C7EC2440C35AD63364BF233BF523382AA9D9"},
    {"LowerHex", true, true, false, "0176C7EC2440C35AD63364BF233BF523382AA9D9"},
    {"Detached", false, false, true, "D10F800F3579B226B53C3F98BA5281188FFB2B51"},
};

class CmsBuildLarge : public CmsBuild, public testing::WithParamInterface<TLargeRow> {};

TEST_P(CmsBuildLarge, MatchesItsPin) {
  const TLargeRow& row = GetParam();
  // Each byte is i * 131 plus i >> 9, cut to 8 bits: byte 1 is 131, and byte 513 is 67203 + 1 =
  // 67204, which leaves 132.
  std::string bytes(70001, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + (i >> 9));
  TSignedDataArgs args = OwnKey();
  args.Binary = row.Binary;
  args.Dettached = row.Detached;
  args.Content = row.Binary ? (row.Lower ? LowerCaseText(HexOfBytes(bytes)) : HexOfBytes(bytes)) : bytes;
  const std::string der = Build(args);
  // The pin is the SHA-1 of the hex text, not of the raw DER; the three attached rows share one
  // pin because text and hex of either case give the same message.
  EXPECT_EQ(Sha1Hex(der), row.Sha1OfDer);
  EXPECT_TRUE(OpensslAccepts(der, bytes, row.Detached));
}

INSTANTIATE_TEST_SUITE_P(Rows, CmsBuildLarge, testing::ValuesIn(kLargeRows), qvtest::RowName{});

// ---- Through the writer -----------------------------------------------------------------------

TEST_F(CmsBuild, SignedDataElementInsideATreeBecomesTheMessage) {
  TXmlDoc tree("SEQUENCE");
  // The SIGNEDDATA element is cloned in after an INTEGER, so the writer must encode it as the
  // second element of the outer SEQUENCE.
  tree.New("INTEGER")->SetPropValue("Value", "7");
  tree.NewFromClone(OwnKeyElement().get());
  std::string der;
  ASSERT_TRUE(Asn1TreeToDer(tree, der));
  TXmlDoc back;
  // Asn1DerToTree gives a positive result on success.
  ASSERT_EQ(Asn1DerToTree(back, der) > 0, true);
  ASSERT_EQ(back.NodeCount(), 2);
  const std::string message = Der(*back.Nodes()[1]);
  EXPECT_EQ(OidAt(*back.Nodes()[1], "{0}"), "1.2.840.113549.1.7.2");
  EXPECT_TRUE(OpensslAccepts(message, kContent));
  // The writer's working copy got the defaults; the tree itself is as it was.
  EXPECT_EQ(tree.Nodes()[1]->FindProperty("Type"), nullptr);
}

// ---- The other direction ----------------------------------------------------------------------

TEST_F(CmsBuild, OurVerifierTakesWhatOpensslSigns) {
  const fs::path dir = Root() / "Temp";
  qvtest::WriteFileBytes(dir / "content.bin", kContent);
  // openssl -signer wants PEM, so the PKI's DER certificate is converted first; the message is
  // then signed by openssl with SHA-1 and with SHA-256.
  storetest::Sh("openssl x509 -inform DER -in " + ShellQuote(x509test::PkiFile("terminal.cer").string()) + " -out " +
                ShellQuote((dir / "terminal.pem").string()));
  for (const char* options : {"-md sha1", "-md sha256"}) {
    SCOPED_TRACE(options);
    const std::string der = storetest::Sh("openssl cms -sign -binary -nodetach -nosmimecap " + std::string(options) +
                                          " -in " + ShellQuote((dir / "content.bin").string()) + " -signer " +
                                          ShellQuote((dir / "terminal.pem").string()) + " -inkey " +
                                          ShellQuote(x509test::PkiFile("terminal.key").string()) + " -outform DER");
    // Our verifier must report OK for both digests.
    EXPECT_EQ(OurStatus(HexOfBytes(der)), "OK");
  }
}

// ---- Store mode -------------------------------------------------------------------------------

class CmsBuildStore : public CmsBuild {
protected:
  void SetUp() override {
    CmsBuild::SetUp();
    // The signer goes into CurrentUser MY with its key, and the CA and root into their stores so
    // the chain can be found. signer_ keeps the value Install returns, used as CertificateCode.
    signer_ = Install("CurrentUser", "MY", "signer", true);
    Install("CurrentUser", "CA", "ca");
    Install("LocalMachine", "ROOT", "root");
  }

  static TSignedDataArgs Store(const std::string& Code) {
    // Store mode: no key and no certificates in the arguments, only the code that names a store
    // certificate.
    TSignedDataArgs args;
    args.Content = kContent;
    args.CertificateCode = Code;
    return args;
  }

  void ExpectSignedBySigner(const std::string& Message, const std::string& DigestOid) const {
    // The embedded chain must run signer, CA, root, and the signer must be named by its store
    // certificate's issuer and serial number; an ASSERT here returns from this helper only.
    const auto cms = x509test::TreeOfHex(Message);
    const TXmlDoc& certificates = At(*cms, kCertificates);
    ASSERT_EQ(certificates.NodeCount(), 3);
    EXPECT_EQ(Der(*certificates.Nodes()[0]), StoreCertHex("signer"));
    EXPECT_EQ(Der(*certificates.Nodes()[1]), StoreCertHex("ca"));
    EXPECT_EQ(Der(*certificates.Nodes()[2]), StoreCertHex("root"));
    const auto cert = x509test::TreeOfHex(StoreCertHex("signer"));
    EXPECT_EQ(Der(At(*cms, std::string(kSignerInfo) + "\\{1}\\{0}")), Der(At(*cert, "{0}\\{3}")));
    EXPECT_EQ(Der(At(*cms, std::string(kSignerInfo) + "\\{1}\\{1}")), Der(At(*cert, "{0}\\{1}")));
    EXPECT_EQ(OidAt(*cms, std::string(kSignerInfo) + "\\{2}\\{0}"), DigestOid);
    EXPECT_EQ(AttributeValue(*cms, kSigningCertificate),
              "301A301830160414" + Sha1Hex(qvtest::ReadFileBytes(storetest::Fixture("signer.cer"))));
    EXPECT_EQ(OurStatus(Message), "OK");
  }

  std::string signer_;
};

TEST_F(CmsBuildStore, ByThumbprintSignsWithTheStoreKeyAndEmbedsTheChain) {
  const std::string der = Build(Store(signer_));
  ExpectSignedBySigner(der, kSha1Oid);
  EXPECT_TRUE(OpensslAccepts(der, kContent));
}

TEST_F(CmsBuildStore, FromAPkcs12FileWithEachDigest) {
  const std::string pfx = MakePfx("signer", "secret", "ca root");
  // The PKCS#12 file carries the CA and root as well; an empty hash means SHA-1, and the MD4
  // message is left to our verifier alone.
  for (const char* hash : {"", kMd5Oid, kMd4Oid}) {
    SCOPED_TRACE(hash);
    TSignedDataArgs args = Store("");
    args.CertificateFileName = pfx;
    args.CertificateFilePwd = "secret";
    args.Hash = hash;
    args.Binary = true;
    args.Content = HexOfBytes(kContent);
    const std::string der = Build(args);
    ExpectSignedBySigner(der, *hash ? hash : kSha1Oid);
    if (std::string(hash) != kMd4Oid) {
      EXPECT_TRUE(OpensslAccepts(der, kContent));
    }
  }
}

TEST_F(CmsBuildStore, UnknownCertificateOrWrongPasswordFails) {
  std::string der = "untouched";
  // Forty 'A' characters match no installed certificate.
  EXPECT_FALSE(CreateSignedData(Store(std::string(40, 'A')), der));
  EXPECT_EQ(der, "");
  TSignedDataArgs args = Store("");
  args.CertificateFileName = MakePfx("signer", "secret");
  args.CertificateFilePwd = "wrong";
  EXPECT_FALSE(CreateSignedData(args, der));
  // A certificate of the store without its key signs nothing.
  EXPECT_FALSE(CreateSignedData(Store(Install("CurrentUser", "MY", "other")), der));
  // der was emptied by the first refusal, and no later refusal puts anything into it.
  EXPECT_EQ(der, "");
}

TEST_F(CmsBuildStore, NoStoreOnAThreadOutsideCom) {
  bool built = true;
  // The call runs on a new thread joined before the check; built starts true, so only a refusal on
  // that thread makes it false.
  std::thread([&] {
    std::string der;
    built = CreateSignedData(Store(signer_), der);
  }).join();
  EXPECT_FALSE(built);
}

// A request's own document may carry a "SIGNEDDATA" element (a decoded "asn1:/" value): the writer
// builds it with a key the element itself holds, never with a certificate of the user's store.
TEST_F(CmsBuildStore, TheWriterNeverSignsWithAStoreCertificate) {
  const std::string pfx = MakePfx("signer", "secret");
  // Both ways of naming a store certificate are tried on a cloned own-key element: the writer and
  // CmsBuildSignedData must both refuse and leave the output untouched.
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"CertificateCode", signer_},
                                    std::pair<std::string, std::string>{"CertificateFileName", pfx}}) {
    SCOPED_TRACE(name);
    TXmlDoc tree("SEQUENCE");
    TXmlDoc& request = *tree.NewFromClone(OwnKeyElement().get());
    request.SetPropValue(name, value);
    request.SetPropValue("CertificateFilePwd", "secret");
    std::string der = "untouched";
    EXPECT_FALSE(Asn1TreeToDer(tree, der));
    EXPECT_EQ(der, "untouched");
    EXPECT_FALSE(CmsBuildSignedData(request, der));
    EXPECT_EQ(der, "untouched");
  }
  // A refused store build by CreateSignedData leaves nothing granted behind.
  std::string der;
  // A refused store build through CreateSignedData must not open the store to the writer
  // afterwards, while CreateSignedData itself still signs with signer_.
  EXPECT_FALSE(CreateSignedData(Store(std::string(40, 'B')), der));
  TXmlDoc request("SIGNEDDATA");
  request.SetPropValue("CertificateCode", signer_);
  request.SetPropValue("Content", "abc");
  EXPECT_FALSE(CmsBuildSignedData(request, der));
  EXPECT_TRUE(CreateSignedData(Store(signer_), der));
}

// A version 1 certificate has no explicit version: its issuer and serial number stand elsewhere.
TEST_F(CmsBuildStore, Version1StoreCertificateIsRefused) {
  const fs::path dir = Root() / "Temp";
  const std::string q = ShellQuote(dir.string());
  // Builds a certificate with openssl req and x509 -req, signed by the fixture CA with serial 77,
  // and packs it with its key into v1.pfx under password x; the check below stops the test unless
  // the text shows version 1.
  storetest::Sh("cd " + q + " && openssl req -new -key " + ShellQuote(storetest::Fixture("signer.key.pem")) +
                " -subj '/CN=Version One Signer' -out v1.csr 2>/dev/null && openssl x509 -req -in v1.csr -CA " +
                ShellQuote(storetest::Fixture("ca.pem")) + " -CAkey " + ShellQuote(storetest::Fixture("ca.key.pem")) +
                " -set_serial 77 -days 30 -out v1.pem 2>/dev/null && openssl pkcs12 -export -in v1.pem -inkey " +
                ShellQuote(storetest::Fixture("signer.key.pem")) + " -passout pass:x -out v1.pfx");
  ASSERT_NE(storetest::Sh("openssl x509 -in " + ShellQuote((dir / "v1.pem").string()) + " -noout -text")
                .find("Version: 1 (0x0)"),
            std::string::npos);
  TSignedDataArgs args = Store("");
  args.CertificateFileName = "C:\\Temp\\v1.pfx";
  args.CertificateFilePwd = "x";
  std::string der = "untouched";
  // The store build must refuse that certificate and empty the output.
  EXPECT_FALSE(CreateSignedData(args, der));
  EXPECT_EQ(der, "");
}

}  // namespace
}  // namespace qv

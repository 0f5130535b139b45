// The verifier's driver over messages made by openssl cms and over element trees built by hand:
// golden report trees, the structure words and the result, the content and its digest, the TSTInfo,
// status and resource bookkeeping, the repository budget and reads that leave the message unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitCmsSteps.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/CmsTestSupport.h"

using namespace qv;
using cmstest::Add;
using cmstest::CmsTree;

namespace {

// Fixture over cmstest::CmsTest; the tests below count and read the repository through its
// RepositoryObjects, RepositoryFolder, SetUp and TearDown.
class CmsReport : public cmstest::CmsTest {};

// One expected outcome per fixture message; the name also picks the file through FileOf and the
// golden tree through ExpectGolden.
struct TGoldenRow {
  const char* name;
  // The value CmsSignedDataReport must return for this message.
  bool result;
  // Expected Header\Status: the first word the verifier raised, or OK when it raised none.
  const char* status;
  // Expected Content\Size as decimal text; an empty string skips that check for messages whose
  // size is not compared.
  const char* size;
};

// Statuses and sizes read by hand from `openssl cms -cmsout -print` of each file; without CRLs the
// first word of a message with a chain is the missing CRL of its first issuer.
const TGoldenRow kGoldenRows[] = {
    {"attached_binary", true, "RevocationListNotFound", "30"},
    {"detached_binary", true, "CmsSignedDataContentMissing", "0"},
    {"attached_text", true, "RevocationListNotFound", "32"},
    {"no_attributes", true, "RevocationListNotFound", "30"},
    {"two_signers", true, "RevocationListNotFound", "30"},
    {"terminal_sha256", true, "RevocationListNotFound", "30"},
    {"bundle", true, "RevocationListNotFound", ""},
    {"bundle_crls", true, "OK", ""},
    {"tst_token", true, "RevocationListNotFound", ""},
    {"forged_two_signers", true, "CmsSignedDataContentMissing", "0"},
    {"forged_bundle_token", true, "CmsSignedDataContentMissing", "0"},
};

// Maps a row name to its fixture file by turning every underscore into a hyphen and adding ".der",
// so "two_signers" gives "two-signers.der".
std::string FileOf(const std::string& Row) {
  std::string file = Row;
  for (char& c : file)
    if (c == '_') c = '-';
  return file + ".der";
}

// Parameterised over kGoldenRows, so each row runs and fails as its own test case.
class CmsGolden : public CmsReport, public testing::WithParamInterface<TGoldenRow> {};

TEST_P(CmsGolden, ReportMatchesGoldenTree) {
  const TGoldenRow& row = GetParam();
  const auto cms = CmsTree(FileOf(row.name));
  // Serialised before the call so the last check can show the verifier only read the tree, on
  // success and on failure alike.
  const std::string before = cms->XML();
  TXmlDoc report;
  // The third argument true copies the content into Content\Data, as the hand-built tests show;
  // the result must match the row even where the status is not OK.
  EXPECT_EQ(CmsSignedDataReport(*cms, report, true, false, nullptr, nullptr), row.result);
  EXPECT_EQ(report.ValueAt("Header\\Status"), row.status);
  // Rows with an empty size leave Content\Size unchecked.
  if (*row.size) {
    EXPECT_EQ(report.ValueAt("Content\\Size"), row.size);
  }
  EXPECT_EQ(cms->XML(), before) << "verifying changed the message";
  // Compares the whole report with the stored golden tree of the row, catching changes to any
  // element the checks above do not name.
  cmstest::ExpectGolden(report, row.name);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CmsGolden, testing::ValuesIn(kGoldenRows), qvtest::RowName{});

// Checks Content\Hash against an independent SHA-1 of the signed payload computed by openssl, for
// a message of one signer and one of two.
TEST_F(CmsReport, ContentDigestIsOpensslsDigestOfTheSignedContent) {
  for (const char* file : {"attached-binary.der", "two-signers.der"}) {
    const auto cms = CmsTree(file);
    TXmlDoc report;
    // Third argument false: the report must then carry no Content\Data, which the loop checks
    // below.
    CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr);
    // HashAlgorithm is the dotted OID of the message's digestAlgorithms entry, not a name.
    EXPECT_EQ(report.ValueAt("Content\\HashAlgorithm"), "1.3.14.3.2.26");
    EXPECT_EQ(report.ValueAt("Content\\Hash"),
              cmstest::OpensslSha1(qvtest::ReadFileBytes(cmstest::CmsFile("payload.txt"))))
        << file;
    EXPECT_EQ(report.Lookup("Content\\Data"), nullptr) << "content copied without IncludeContent";
  }
  // Without -binary openssl signs the canonical text: line ends CRLF.
  const auto cms = CmsTree("attached-text.der");
  TXmlDoc report;
  CmsSignedDataReport(*cms, report, true, false, nullptr, nullptr);
  // The expected digest is over the CRLF text, so the verifier must hash the encapsulated bytes as
  // stored rather than the payload file.
  EXPECT_EQ(report.ValueAt("Content\\Hash"), cmstest::OpensslSha1("Trusted program list\r\nline two\r\n"));
  // Content\Binary still reads 1 for this message that was signed without -binary.
  EXPECT_EQ(report.ValueAt("Content\\Binary"), "1");
}

TEST_F(CmsReport, SignersEachGetAnElementInOrder) {
  const auto cms = CmsTree("two-signers.der");
  TXmlDoc report;
  ASSERT_TRUE(CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr));
  // Signers holds one child per well-formed SignerInfo; this message has two.
  const TXmlDoc* signers = report.Lookup("Signers");
  ASSERT_NE(signers, nullptr);
  EXPECT_EQ(signers->NodeCount(), 2);
  // A signer that carries no time-stamp token reports TimestampValidation as None.
  EXPECT_EQ(report.ValueAt("Signers\\Signer\\Signature\\TimestampValidation"), "None");
}

// A message with certificates and CRLs but no SignerInfo: the report gets an OK status and
// Certificates, but none of the SignedData header words and no Content element.
TEST_F(CmsReport, BundleWithoutSignerIsReportedWithoutHeaderWordsOrContent) {
  const auto cms = CmsTree("bundle-crls.der");
  TXmlDoc report;
  EXPECT_TRUE(CmsSignedDataReport(*cms, report, true, false, nullptr, nullptr));
  EXPECT_EQ(report.Lookup("Header\\Algorithm"), nullptr);
  EXPECT_EQ(report.Lookup("Header\\Type"), nullptr);
  EXPECT_EQ(report.Lookup("Header\\Version"), nullptr);
  EXPECT_EQ(report.Lookup("Content"), nullptr);
  EXPECT_EQ(report.ValueAt("Header\\Status"), "OK");
  EXPECT_NE(report.Lookup("Certificates"), nullptr);
  // Every certificate and CRL of the message went to the repository.
  EXPECT_EQ(RepositoryObjects(), 5);
}

// Verifies the same message twice and shows that the second run rewrote no repository file and
// produced an identical report.
TEST_F(CmsReport, VerifyingTheSameMessageAgainWritesNothing) {
  const auto cms = CmsTree("bundle-crls.der");
  TXmlDoc first;
  CmsSignedDataReport(*cms, first, false, false, nullptr, nullptr);
  // File name to modification time of each repository file after the first run.
  std::map<std::string, std::filesystem::file_time_type> times;
  for (const auto& e : std::filesystem::directory_iterator(RepositoryFolder()))
    times[e.path().filename().string()] = std::filesystem::last_write_time(e.path());
  // Five stored objects each with one link file give ten entries.
  ASSERT_EQ(times.size(), 10u);  // five objects, five links
  // Every file is backdated one hour, so any write during the second run would leave a time that
  // no longer matches the backdated value.
  for (const auto& [name, time] : times)
    std::filesystem::last_write_time(RepositoryFolder() / name, time - std::chrono::hours(1));
  TXmlDoc second;
  CmsSignedDataReport(*cms, second, false, false, nullptr, nullptr);
  // Each file must still carry its backdated time; a rewrite, even of equal bytes, would reset it.
  for (const auto& e : std::filesystem::directory_iterator(RepositoryFolder()))
    EXPECT_EQ(std::filesystem::last_write_time(e.path()), times[e.path().filename().string()] - std::chrono::hours(1))
        << e.path().filename();
  // The report must not depend on whether the objects were already stored.
  EXPECT_EQ(first.XML(), second.XML());
}

// Nested verification counts stored objects in the outer context's StoredObjects, and refuses to
// start once Depth has reached kCmsMaxTokenDepth.
TEST_F(CmsReport, TokensShareTheMessagesBudgetAndNestOnlySoDeep) {
  const auto bundle = CmsTree("bundle-crls.der");
  CmsReportContext outer;
  TXmlDoc outerReport("SignedDataReport");
  outer.Report = &outerReport;
  // Only two slots are left in the message's budget, so of the bundle's five objects just two may
  // be stored.
  outer.StoredObjects = kCmsMaxStoredObjects - 2;
  TXmlDoc token;
  EXPECT_TRUE(CmsSignedDataReportNested(outer, *bundle, token, false, false, nullptr, nullptr));
  // The counter stops at the limit rather than passing it, and the repository holds exactly the
  // two objects it allowed.
  EXPECT_EQ(outer.StoredObjects, kCmsMaxStoredObjects);
  EXPECT_EQ(RepositoryObjects(), 2);

  // A context already at the maximum depth, sharing the same outer report.
  CmsReportContext deep;
  deep.Report = &outerReport;
  deep.Depth = kCmsMaxTokenDepth;
  TXmlDoc tooDeep;
  // Too deep returns false without reading the bundle: the report is a lone Header whose only
  // child is Algorithm, with no status, words, content or certificates.
  EXPECT_FALSE(CmsSignedDataReportNested(deep, *bundle, tooDeep, false, false, nullptr, nullptr));
  EXPECT_EQ(tooDeep.Name(), "SignedDataReport");
  EXPECT_EQ(tooDeep.ValueAt("Header\\Algorithm"), "1.3.6.1.4.1.47213.3.1.2.3.1");
  EXPECT_EQ(tooDeep.NodeCount(), 1);
  EXPECT_EQ(tooDeep.Lookup("Header")->NodeCount(), 1);
}

// ---- Trees built by hand ------------------------------------------------------------------------

// ContentInfo { OID, [0] { SignedData } } with the SignedData returned for filling.
TXmlDoc& NewContentInfo(TXmlDoc& Cms, const std::string& Oid = "1.2.840.113549.1.7.2") {
  // Turns Cms itself into the outer SEQUENCE; the default OID is the one every valid tree below
  // uses, and the "data content type" row passes another to build a ContentInfo the verifier
  // rejects.
  Cms.SetName("SEQUENCE");
  Add(Cms, "OID", Oid);
  // The [0] wrapper holds the SignedData SEQUENCE, returned so callers can append its members in
  // DER order.
  return *Cms.New("CONTEXT")->New("SEQUENCE");
}

// version, digestAlgorithms { sha1 }, encapContentInfo { type [, [0] { OCTET STRING content }] }.
void FillSignedData(TXmlDoc& SignedData, const std::string& ContentType, const std::string& ContentHex) {
  // The SignedData version, always 1 in these trees.
  Add(SignedData, "INTEGER", "1");
  // digestAlgorithms as a SET of one AlgorithmIdentifier; its OID sits at [1][0][0] of the
  // SignedData, the path UnknownDigestAlgorithmLeavesTheHashEmpty rewrites.
  Add(*SignedData.New("SET")->New("SEQUENCE"), "OID", "1.3.14.3.2.26");
  TXmlDoc& encap = *SignedData.New("SEQUENCE");
  Add(encap, "OID", ContentType);
  // An empty ContentHex builds a detached encapContentInfo holding only its type.
  if (!ContentHex.empty()) {
    TXmlDoc& octets = Add(*encap.New("CONTEXT"), "OCTETSTRING", ContentHex);
    octets.SetPropValue("Binary", "1");
  }
}

// A SignerInfo that passes its structure test; Good false gives one whose sid is not a SEQUENCE.
void AddSignerInfo(TXmlDoc& SignerInfos, bool Good) {
  // SignerInfo with version, sid, digest algorithm, signature algorithm and a one-byte signature;
  // no certificate matches its sid, so even the good one stops at the certificate search.
  TXmlDoc& info = *SignerInfos.New("SEQUENCE");
  Add(info, "INTEGER", "1");
  if (Good) {
    // A SEQUENCE holding a SEQUENCE and an INTEGER, the shape of an issuer-and-serial sid.
    TXmlDoc& sid = *info.New("SEQUENCE");
    sid.New("SEQUENCE");
    Add(sid, "INTEGER", "7");
  } else
    Add(info, "ENTITY", "0102").SetPropValue("Tag", "128");
  Add(*info.New("SEQUENCE"), "OID", "1.3.14.3.2.26");
  Add(*info.New("SEQUENCE"), "OID", "1.2.840.113549.1.1.1");
  Add(info, "OCTETSTRING", "00").SetPropValue("Binary", "1");
}

// Each row's tree fails before any signer is read: the report is a lone Header with Algorithm,
// Status and Exceptions, whose single word is also the status.
TEST_F(CmsReport, StructureFailuresLeaveOnlyTheHeaderWords) {
  struct TRow {
    // Label printed with each failed expectation.
    const char* name;
    // Builds the row's tree into an empty document.
    void (*make)(TXmlDoc&);
    // The one word expected both as the status and as the only exception.
    const char* word;
  };
  // Rows: a ContentInfo of another type with an extra SET, an empty document, a SignedData of only
  // three members, one whose last member is no SET, and one of four SETs.
  const TRow rows[] = {
      {"data content type", [](TXmlDoc& c) { FillSignedData(NewContentInfo(c, "1.2.840.113549.1.7.1"), "1.2.840.113549.1.7.1", "00"); c.New("SET"); },
       "CmsStructureFailed"},
      {"empty tree", [](TXmlDoc&) {}, "CmsStructureFailed"},
      {"three children", [](TXmlDoc& c) { FillSignedData(NewContentInfo(c), "1.2.840.113549.1.7.1", "00"); },
       "CmsSignedDataStructureFailed"},
      {"last child no SET",
       [](TXmlDoc& c) {
         // Four SignedData members as in a valid tree, except that the fourth is a SEQUENCE where
         // the SignerInfos SET belongs.
         TXmlDoc& sd = NewContentInfo(c);
         FillSignedData(sd, "1.2.840.113549.1.7.1", "00");
         sd.New("SEQUENCE");
       },
       "CmsSignedDataStructureFailed"},
      {"wrong element types",
       [](TXmlDoc& c) {
         TXmlDoc& sd = NewContentInfo(c);
         // The right member count, but a SET in every place.
         for (const char* n : {"SET", "SET", "SET", "SET"}) sd.New(n);
       },
       "CmsSignedDataStructureFailed"},
  };
  for (const TRow& row : rows) {
    TXmlDoc cms;
    row.make(cms);
    // Serialised to show the verifier leaves its input untouched even when the structure fails.
    const std::string before = cms.XML();
    TXmlDoc report;
    EXPECT_FALSE(CmsSignedDataReport(cms, report, true, false, nullptr, nullptr)) << row.name;
    EXPECT_EQ(report.Name(), "SignedDataReport");
    // The report root holds the Header alone: no Content, Signers or Certificates.
    EXPECT_EQ(report.NodeCount(), 1) << row.name;
    const TXmlDoc* header = report.Lookup("Header");
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->NodeCount(), 3) << row.name;
    // Algorithm carries the same fixed OID whatever the failure.
    EXPECT_EQ(header->ValueAt("Algorithm"), "1.3.6.1.4.1.47213.3.1.2.3.1");
    EXPECT_EQ(header->ValueAt("Status"), row.word) << row.name;
    EXPECT_EQ(header->Lookup("Exceptions")->NodeCount(), 1);
    EXPECT_EQ(header->Lookup("Exceptions")->Nodes()[0]->Name(), row.word);
    EXPECT_EQ(cms.XML(), before) << row.name;
  }
}

// Two SignerInfos, one malformed, in both orders: the function's result follows the structure test
// of the last SignerInfo only.
TEST_F(CmsReport, ResultIsThatOfTheLastStructureTest) {
  for (const bool firstGood : {false, true}) {
    TXmlDoc cms;
    TXmlDoc& sd = NewContentInfo(cms);
    FillSignedData(sd, "1.2.840.113549.1.7.1", "414243");
    TXmlDoc& infos = *sd.New("SET");
    AddSignerInfo(infos, firstGood);
    AddSignerInfo(infos, !firstGood);
    TXmlDoc report;
    // firstGood true puts the malformed one last, so the result is false; with it first, the good
    // last one makes the result true.
    EXPECT_EQ(CmsSignedDataReport(cms, report, true, false, nullptr, nullptr), firstGood ? false : true);
    // Only the well-formed SignerInfo gets a Signer element; the malformed one leaves only its
    // header word.
    EXPECT_EQ(report.Lookup("Signers")->NodeCount(), 1);
    EXPECT_NE(report.Lookup("Header\\Exceptions\\CmsSignerInfoStructureFailed"), nullptr);
    // A well-formed signer without a certificate reports its chain word when it comes first.
    EXPECT_EQ(report.ValueAt("Header\\Status"), firstGood ? "SigningCertificateNotFound" : "CmsSignerInfoStructureFailed");
  }
}

// An empty SignerInfos SET with attached content gives OK, no Exceptions element, and the children
// in Header, Content, Certificates order.
TEST_F(CmsReport, NoSignerWithContentGivesHeaderContentAndEmptyCertificates) {
  TXmlDoc cms;
  TXmlDoc& sd = NewContentInfo(cms);
  FillSignedData(sd, "1.2.840.113549.1.7.1", "414243");
  // The SignerInfos SET is present but empty.
  sd.New("SET");
  TXmlDoc report;
  EXPECT_TRUE(CmsSignedDataReport(cms, report, true, false, nullptr, nullptr));
  std::vector<std::string> order;
  for (const TXmlDoc* child : report.Nodes()) order.push_back(child->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"Header", "Content", "Certificates"}));
  EXPECT_EQ(report.ValueAt("Header\\Status"), "OK");
  EXPECT_EQ(report.Lookup("Header\\Exceptions"), nullptr);
  // Size counts bytes, not hex digits: the six digits "414243" are three bytes.
  EXPECT_EQ(report.ValueAt("Content\\Size"), "3");
  // Content\Data holds the content as hex because the third argument is true.
  EXPECT_EQ(report.ValueAt("Content\\Data"), "414243");
  EXPECT_EQ(report.ValueAt("Content\\Hash"), cmstest::OpensslSha1("ABC"));
  EXPECT_EQ(report.Lookup("Certificates")->NodeCount(), 0);
}

// The digest OID is rewritten to one the verifier does not know: HashAlgorithm names it, and the
// Hash element is still written, empty.
TEST_F(CmsReport, UnknownDigestAlgorithmLeavesTheHashEmpty) {
  TXmlDoc cms;
  TXmlDoc& sd = NewContentInfo(cms);
  FillSignedData(sd, "1.2.840.113549.1.7.1", "414243");
  // [1] is the digestAlgorithms SET, its [0] the AlgorithmIdentifier and that one's [0] the OID.
  sd.Nodes()[1]->Nodes()[0]->Nodes()[0]->SetPropValue("Value", "1.2.3.4");
  sd.New("SET");
  TXmlDoc report;
  CmsSignedDataReport(cms, report, false, false, nullptr, nullptr);
  EXPECT_EQ(report.ValueAt("Content\\HashAlgorithm"), "1.2.3.4");
  EXPECT_EQ(report.ValueAt("Content\\Hash"), "");
  EXPECT_NE(report.Lookup("Content\\Hash"), nullptr);
}

TEST_F(CmsReport, EmptyListsAndMissingMembersGiveWordsAndChangeNothing) {
  // An empty digestAlgorithms SET, an encapContentInfo with only its type, SignerInfos of the wrong
  // element types, attributes without members.
  TXmlDoc cms;
  TXmlDoc& sd = NewContentInfo(cms);
  // An empty digestAlgorithms SET names no digest, so HashAlgorithm is reported empty.
  Add(sd, "INTEGER", "1");
  sd.New("SET");
  // encapContentInfo with only its type: no content, giving Size 0 and
  // CmsSignedDataContentMissing.
  Add(*sd.New("SEQUENCE"), "OID", "1.2.840.113549.1.7.1");
  TXmlDoc& infos = *sd.New("SET");
  // SignerInfos holding an INTEGER and a SET where SEQUENCEs belong, then one SEQUENCE with
  // children of the right types.
  infos.New("INTEGER");
  infos.New("SET");
  TXmlDoc& info = *infos.New("SEQUENCE");
  for (const char* n : {"INTEGER", "SEQUENCE", "SEQUENCE", "CONTEXT", "SEQUENCE", "OCTETSTRING", "161"}) info.New(n);
  // The sid, algorithm identifiers and attribute lists get a first member or none, so each is the
  // right type but incomplete.
  info.Nodes()[1]->New("SEQUENCE");
  info.Nodes()[1]->New("INTEGER");
  info.Nodes()[2]->New("OID");
  info.Nodes()[3]->New("SEQUENCE");
  info.Nodes()[4]->New("OID");
  info.Nodes()[6]->New("SET");
  const std::string before = cms.XML();
  TXmlDoc report;
  // Both flags set and the result false.
  EXPECT_FALSE(CmsSignedDataReport(cms, report, true, true, nullptr, nullptr));
  EXPECT_EQ(cms.XML(), before);
  EXPECT_EQ(report.ValueAt("Content\\Size"), "0");
  EXPECT_EQ(report.ValueAt("Content\\HashAlgorithm"), "");
  EXPECT_EQ(report.ValueAt("Header\\Status"), "CmsSignedDataContentMissing");
  const TXmlDoc* words = report.Lookup("Header\\Exceptions");
  ASSERT_NE(words, nullptr);
  std::vector<std::string> got;
  for (const TXmlDoc* w : words->Nodes()) got.push_back(w->Name());
  // Every word in the order raised, repeats kept; the first one, CmsSignedDataContentMissing, is
  // also the status.
  EXPECT_EQ(got, (std::vector<std::string>{"CmsSignedDataContentMissing", "CmsSignerInfoStructureFailed",
                                           "CmsSignerInfoStructureFailed", "CmsSignerInfoAttributeStructureFailed",
                                           "CmsSignerInfoAttributeStructureFailed", "SigningCertificateNotFound"}));
}

// ---- TSTInfo ------------------------------------------------------------------------------------

struct TTstRow {
  // Row name for gtest.
  const char* name;
  std::vector<std::string> tail;  // members after genTime: "acc:<seconds>:<millis hex>:<micros hex>", "bool", "nonce:<n>"
  // Expected Precision\Seconds; "0" when the accuracy has no seconds or is absent.
  const char* seconds;
  // Expected Precision\Mili in decimal: the hex "01F4" reads as "500".
  const char* mili;
  // Expected Precision\Micro in decimal: "03E7" reads as "999".
  const char* micro;
  // Expected Ordering: "1" when the BOOLEAN member is present, else empty.
  const char* ordering;
  // Expected Nonce; "0" when the TSTInfo carries none.
  const char* nonce;
  // Whether CmsSignedDataStructureFailed must be in the header.
  bool bad;
};

// "ordering_first" shows the BOOLEAN is read without an accuracy before it; a millis value above
// 32 bits reads as "0" with the structure word, while the six-byte row keeps its hex text and
// raises none.
const TTstRow kTstRows[] = {
    {"seconds_and_millis", {"acc:1:01F4:"}, "1", "500", "0", "", "0", false},
    {"millis_only", {"acc::14:"}, "0", "20", "0", "", "0", false},
    {"micros", {"acc:::03E7"}, "0", "0", "999", "", "0", false},
    {"nonce_without_accuracy", {"nonce:77"}, "0", "0", "0", "", "77", false},
    {"no_nonce", {}, "0", "0", "0", "", "0", false},
    {"ordering_and_nonce", {"acc:2::", "bool", "nonce:5"}, "2", "0", "0", "1", "5", false},
    {"ordering_first", {"bool", "nonce:6"}, "0", "0", "0", "1", "6", false},
    {"millis_too_long_kept", {"acc::0102030405FF:"}, "0", "0102030405FF", "0", "", "0", false},
    {"millis_above_32_bits", {"acc::01FFFFFFFF:"}, "0", "0", "0", "", "0", true},
};

class CmsTstInfo : public CmsReport, public testing::WithParamInterface<TTstRow> {};

// Builds a TSTInfo tree: version, policy, messageImprint, serial 42 and genTime, then the tail
// members in the given order, and returns what Asn1TreeToDer makes of it.
std::string TstInfoHex(const std::vector<std::string>& Tail) {
  TXmlDoc t("SEQUENCE");
  Add(t, "INTEGER", "1");
  Add(t, "OID", "1.3.6.1.4.1.47213.1.3.1");
  TXmlDoc& imprint = *t.New("SEQUENCE");
  Add(*imprint.New("SEQUENCE"), "OID", "2.16.840.1.101.3.4.2.1");
  Add(imprint, "OCTETSTRING", "00112233").SetPropValue("Binary", "1");
  Add(t, "INTEGER", "42");
  Add(t, "GENTIME", "2025-05-01 12:00:00.000 Z");
  for (const std::string& m : Tail) {
    if (m.starts_with("acc:")) {
      TXmlDoc& acc = *t.New("SEQUENCE");
      // For "acc:1:01F4:" a is 5 and b is 10, giving s "1", ms "01F4" and us empty.
      const size_t a = m.find(':', 4), b = m.find(':', a + 1);
      const std::string s = m.substr(4, a - 4), ms = m.substr(a + 1, b - a - 1), us = m.substr(b + 1);
      // Empty parts are left out, so "acc::14:" builds an accuracy with only the [0] millis
      // member.
      if (!s.empty()) Add(acc, "INTEGER", s);
      if (!ms.empty()) Add(acc, "ENTITY", ms).SetPropValue("Tag", "128");
      if (!us.empty()) Add(acc, "ENTITY", us).SetPropValue("Tag", "129");
    } else if (m == "bool") {
      Add(t, "BOOLEAN", "TRUE");
    } else if (m.starts_with("nonce:")) {
      Add(t, "INTEGER", m.substr(6));
    }
  }
  std::string der;
  // On failure der stays empty, which the test stops on before building the message.
  EXPECT_TRUE(Asn1TreeToDer(t, der));
  return der;
}

// Each row's TSTInfo becomes the content of a token-typed encapContentInfo with no signers;
// Content\Data\TST must echo every field.
TEST_P(CmsTstInfo, FieldsFollowTheTstInfo) {
  const TTstRow& row = GetParam();
  TXmlDoc cms;
  TXmlDoc& sd = NewContentInfo(cms);
  const std::string hex = TstInfoHex(row.tail);
  ASSERT_FALSE(hex.empty());
  // This content type makes the verifier parse the content as a TSTInfo.
  FillSignedData(sd, "1.2.840.113549.1.9.16.1.4", hex);
  sd.New("SET");
  TXmlDoc report;
  // Third argument false, yet the TST element is still expected under Content\Data.
  CmsSignedDataReport(cms, report, false, false, nullptr, nullptr);
  const TXmlDoc* tst = report.Lookup("Content\\Data\\TST");
  ASSERT_NE(tst, nullptr);
  EXPECT_EQ(report.Lookup("Content\\Data\\TST")->ValueAt("Version"), "1");
  EXPECT_EQ(tst->ValueAt("Policy"), "1.3.6.1.4.1.47213.1.3.1");
  EXPECT_EQ(tst->ValueAt("Signature\\HashAlgorithm"), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(tst->ValueAt("Signature\\Hash"), "00112233");
  EXPECT_EQ(tst->ValueAt("SerialNumber"), "42");
  // A genTime of 12:00 Z reads back as 09:00 with a "+180" suffix, so the report's moment form is
  // part of this expectation.
  EXPECT_EQ(tst->ValueAt("Stamp\\Moment"), "2025-05-01 09:00:00.000 Z+180");
  EXPECT_EQ(tst->ValueAt("Precision\\Seconds"), row.seconds);
  EXPECT_EQ(tst->ValueAt("Precision\\Mili"), row.mili);
  EXPECT_EQ(tst->ValueAt("Precision\\Micro"), row.micro);
  EXPECT_EQ(tst->ValueAt("Ordering"), row.ordering);
  EXPECT_EQ(tst->ValueAt("Nonce"), row.nonce);
  EXPECT_EQ(report.Lookup("Header\\Exceptions\\CmsSignedDataStructureFailed") != nullptr, row.bad);
}

INSTANTIATE_TEST_SUITE_P(Rows, CmsTstInfo, testing::ValuesIn(kTstRows), qvtest::RowName{});

// Four contents that are not a TSTInfo, one not even hex digits, must raise the structure word
// while the TST element still shows Nonce "0".
TEST_F(CmsReport, TstInfoThatIsNoTstInfoGivesAWordNotACrash) {
  for (const std::string& hex : {std::string("0500"), std::string("3000"), std::string("ZZ"), std::string("300302012A")}) {
    TXmlDoc cms;
    TXmlDoc& sd = NewContentInfo(cms);
    FillSignedData(sd, "1.2.840.113549.1.9.16.1.4", hex);
    sd.New("SET");
    TXmlDoc report;
    CmsSignedDataReport(cms, report, false, false, nullptr, nullptr);
    EXPECT_NE(report.Lookup("Header\\Exceptions\\CmsSignedDataStructureFailed"), nullptr) << hex;
    EXPECT_EQ(report.ValueAt("Content\\Data\\TST\\Nonce"), "0") << hex;
  }
}

TEST_F(CmsReport, TokenMadeByOpensslTsGivesItsTstInfo) {
  const auto cms = CmsTree("tst-token.der");
  TXmlDoc report;
  ASSERT_TRUE(CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr));
  // Read by hand from `openssl ts -reply -token_in -in tst-token.der -text`.
  const TXmlDoc* tst = report.Lookup("Content\\Data\\TST");
  ASSERT_NE(tst, nullptr);
  EXPECT_EQ(tst->ValueAt("Policy"), "1.3.6.1.4.1.47213.1.3.1");
  EXPECT_EQ(tst->ValueAt("SerialNumber"), "43");
  EXPECT_EQ(tst->ValueAt("Precision\\Seconds"), "1");
  EXPECT_EQ(tst->ValueAt("Precision\\Mili"), "500");
  EXPECT_EQ(tst->ValueAt("Precision\\Micro"), "0");
  EXPECT_EQ(tst->ValueAt("Ordering"), "1");
  EXPECT_EQ(tst->ValueAt("Signature\\HashAlgorithm"), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(tst->ValueAt("TSA\\Name\\CN"), "Quorvane Test TSA");
  // The first 64 characters of `openssl dgst -r` output, the SHA-256 hex digest before the file
  // name.
  const std::string payloadDigest =
      qvtest::RunShell("openssl dgst -sha256 -r " + qvtest::ShellQuote(cmstest::CmsFile("payload.txt").string())).output.substr(0, 64);
  std::string upper = payloadDigest;
  // Upper-cased because the expected value is compared with the report's hash in upper case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(tst->ValueAt("Signature\\Hash"), upper);
}

// ---- Bookkeeping ----------------------------------------------------------------------------------

TEST_F(CmsReport, StatusKeepsTheFirstWordAndListsEveryWord) {
  // ReportSetStatus keeps the first status it is given and lists each word other than OK under
  // Header\Exceptions.
  TXmlDoc report("SignedDataReport");
  CmsReportContext context;
  context.Report = &report;
  // OK alone sets the status and creates no Exceptions element.
  ReportSetStatus(context, "OK");
  EXPECT_EQ(report.ValueAt("Header\\Status"), "OK");
  EXPECT_EQ(report.Lookup("Header\\Exceptions"), nullptr);
  TXmlDoc second("SignedDataReport");
  context.Report = &second;
  // A repeated word is listed again, and the trailing OK changes neither the status nor the list.
  for (const char* word : {"MissingUsageCAFlag", "revocationlistnotfound", "MissingUsageCAFlag", "OK"})
    ReportSetStatus(context, word);
  EXPECT_EQ(second.ValueAt("Header\\Status"), "MissingUsageCAFlag");
  std::vector<std::string> words;
  for (const TXmlDoc* w : second.Lookup("Header\\Exceptions")->Nodes()) words.push_back(w->Name());
  EXPECT_EQ(words, (std::vector<std::string>{"MissingUsageCAFlag", "revocationlistnotfound", "MissingUsageCAFlag"}));
  // The download-fixable test ignores case.
  EXPECT_EQ(second.PropValueAt("Header\\Resources", "NeedUpdate"), "1");
}

// Five words a download could cure set NeedUpdate on Header\Resources; the other three, among them
// the bare prefix "RevocationList", create no Resources element, so the test matches whole words.
TEST_F(CmsReport, DownloadFixableWordsSetNeedUpdate) {
  for (const char* word : {"IncompleteCertificateChain", "CertificateRevocationOldCRL", "RevocationListInvalid",
                           "RevocationListNotFound", "RevocationListUnknown"}) {
    TXmlDoc report("SignedDataReport");
    CmsReportContext context;
    context.Report = &report;
    ReportSetStatus(context, word);
    EXPECT_EQ(report.PropValueAt("Header\\Resources", "NeedUpdate"), "1") << word;
  }
  for (const char* word : {"CertificateRevocationToleratedCRL", "MissingUsageCAFlag", "RevocationList"}) {
    TXmlDoc report("SignedDataReport");
    CmsReportContext context;
    context.Report = &report;
    ReportSetStatus(context, word);
    EXPECT_EQ(report.Lookup("Header\\Resources"), nullptr) << word;
  }
}

// ReportAddResource keys each resource by "R" plus the SHA-1 of "Type::URL", so adding the same
// pair twice keeps one element, placed where it was first added.
TEST_F(CmsReport, EqualResourcesGiveOneElementNamedByTheirDigest) {
  TXmlDoc report("SignedDataReport");
  CmsReportContext context;
  context.Report = &report;
  ReportAddResource(context, "CRL", "http://pki.quorvane.test/ca.crl");
  ReportAddResource(context, "Issuer", "http://pki.quorvane.test/ca.cer");
  ReportAddResource(context, "CRL", "http://pki.quorvane.test/ca.crl");
  const TXmlDoc* resources = report.Lookup("Header\\Resources");
  ASSERT_NE(resources, nullptr);
  ASSERT_EQ(resources->NodeCount(), 2);
  // The type and URL joined by "::" before hashing, as the verifier builds the element name.
  const std::string key = "R" + cmstest::OpensslSha1("CRL::http://pki.quorvane.test/ca.crl");
  EXPECT_EQ(resources->Nodes()[0]->Name(), key);
  EXPECT_EQ(resources->PropValueAt(key, "Type"), "CRL");
  EXPECT_EQ(resources->PropValueAt(key, "URL"), "http://pki.quorvane.test/ca.crl");
  // The attributes do not show in the text form's element values.
  EXPECT_EQ(resources->Nodes()[1]->PropValue("Type"), "Issuer");
}

// ---- Repository -----------------------------------------------------------------------------------

// A message whose certificates field holds Count certificates, each a copy of one without a key
// identifier (so none waits for a link) with its own serial (so each has its own digest).
std::unique_ptr<TXmlDoc> MessageWithCertificates(int Count) {
  // The fixture serves only as a SignedData shell whose certificates field is replaced.
  auto cms = CmsTree("detached-binary.der");
  // [1] is the [0] wrapper and its [0] the SignedData.
  TXmlDoc& sd = *cms->Nodes()[1]->Nodes()[0];
  // The certificates field is the SignedData's fourth member.
  TXmlDoc& certs = *sd.Nodes()[3];
  const auto publisher = x509test::Tree("noski.cer");
  // The fixture's own certificates are removed so only the copies count.
  certs.DeleteNodes();
  for (int i = 0; i < Count; ++i) {
    TXmlDoc* copy = certs.NewFromClone(publisher.get());
    // [0] is the tbsCertificate and its [1] the serial; 100000 + i keeps the serials distinct,
    // 100000 to 100999 for a thousand copies.
    copy->Nodes()[0]->Nodes()[1]->SetPropValue("Value", std::to_string(100000 + i));
  }
  return cms;
}

// A thousand distinct certificates stop at kCmsMaxStoredObjects stored objects, and the
// verification still returns true.
TEST_F(CmsReport, ThousandCertificatesStoreAtMostThirtyTwoObjects) {
  const auto cms = MessageWithCertificates(1000);
  TXmlDoc report;
  EXPECT_TRUE(CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr));
  EXPECT_EQ(RepositoryObjects(), kCmsMaxStoredObjects);
}

TEST_F(CmsReport, ObjectsLargerThanTheBoundAreNotStored) {
  auto cms = MessageWithCertificates(1);
  TXmlDoc& certificate = *cms->Nodes()[1]->Nodes()[0]->Nodes()[3]->Nodes()[0];
  // A 70 KiB extension value keeps the certificate a certificate but over the bound.
  TXmlDoc& extensions = *certificate.Nodes()[0]->FindNode("163")->Nodes()[0];
  TXmlDoc& big = *extensions.New("SEQUENCE");
  Add(big, "OID", "1.3.6.1.4.1.47213.9.1");
  // 2 * 70 * 1024 hex digits make 71680 bytes, 70 KiB, in the extension value.
  Add(big, "OCTETSTRING", std::string(2 * 70 * 1024, 'A')).SetPropValue("Binary", "1");
  TXmlDoc report;
  CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr);
  // The oversized certificate is not stored at all.
  EXPECT_EQ(RepositoryObjects(), 0);
}

TEST_F(CmsReport, HostileObjectDoesNotTakeOverALink) {
  // The genuine publisher is stored under its key identifier; a later message carries another
  // certificate with the same key identifier that no visited certificate vouches for.
  ASSERT_TRUE(RepositoryAddCertOrCrl("", "", "", true, x509test::Tree("publisher.cer").get()));
  const std::string genuine = x509test::DerHex("publisher.cer");
  auto cms = CmsTree("detached-binary.der");
  TXmlDoc& certs = *cms->Nodes()[1]->Nodes()[0]->Nodes()[3];
  certs.DeleteNodes();
  certs.NewFromClone(x509test::Tree("publisher-renewed.cer").get());
  TXmlDoc report;
  CmsSignedDataReport(*cms, report, false, false, nullptr, nullptr);

  TXmlDoc extended;
  // Reads the genuine certificate's SubjectKeyIdentifier; the link file name is that value plus
  // ".cer".
  X509ExtensionsToReport(*x509test::Tree("publisher.cer")->Nodes()[0]->FindNode("163"), extended);
  const std::string link = extended.ValueAt("SubjectKeyIdentifier\\Content\\KeyIdentifier") + ".cer";
  std::string der;
  // The link must still resolve to the genuine DER after the message was read.
  ASSERT_TRUE(RepositoryFindObject(link, true, der));
  EXPECT_EQ(der, genuine);
  // The renewed certificate is not stored under its own digest either.
  EXPECT_EQ(RepositoryObjects(), 1);
}

// A stored object, an offered object that would take over its link, and a walk: the offer takes
// over only where a walk that reached the pinned root vouches for it.
TEST_F(CmsReport, ObjectVouchedForByAPinnedWalkTakesOverItsLink) {
  struct TRow {
    // The object stored before the walk.
    const char* stored;
    // The object handed over afterwards, competing for the same link.
    const char* offered;
    std::vector<std::string> walk;  // the certificates of one walk, from its start upward
    // Whether the offered object must be found stored at the end.
    bool takesOver;
  };
  // A later CRL replaces the stored one only when the walk covers the CRL's issuer; an older one,
  // a foreign walk, a walk that stops short or no walk leave the stored object in place.
  const TRow rows[] = {
      {"publisher.cer", "publisher-renewed.cer", {"ca.cer", "root.cer"}, true},
      // A walk that ends at a root of the message's own vouches for nothing.
      {"publisher.cer", "publisher-renewed.cer", {"forged-ca.cer", "forged-root.cer"}, false},
      // Nor does one that never reached the pinned root.
      {"publisher.cer", "publisher-renewed.cer", {"ca.cer"}, false},
      {"publisher.cer", "publisher-renewed.cer", {}, false},
      {"ca.crl", "ca-empty.crl", {"ca.cer", "root.cer"}, true},     // later thisUpdate
      {"ca-empty.crl", "ca.crl", {"ca.cer", "root.cer"}, false},    // older thisUpdate
      {"ca.crl", "ca-empty.crl", {"root.cer"}, false},              // not the CRL's issuer
      {"ca.crl", "ca-empty.crl", {"forged-ca.cer", "forged-root.cer"}, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.stored) + " / " + row.offered + " / " + std::to_string(row.walk.size()));
    // TearDown then SetUp give each row a fresh repository.
    TearDown();
    SetUp();
    ASSERT_TRUE(RepositoryAddCertOrCrl("", "", "", true, x509test::Tree(row.stored).get()));
    TXmlDoc report("SignedDataReport");
    TXmlDoc certs("Container");
    // The walk's certificates become the message certificates, in order from the start upward.
    for (const std::string& name : row.walk) certs.NewFromClone(x509test::Tree(name).get());
    CmsReportContext context;
    context.Report = &report;
    context.MessageCerts = &certs;
    if (!row.walk.empty()) {
      // The walk starts at the first certificate; with no walk, ChainValidate is not run.
      context.Certificate = certs.Nodes().front();
      ChainValidate(context);
    }
    const auto offered = x509test::Tree(row.offered);
    // An object that would take over a link is held back, so the repository still holds only the
    // stored one until ReportStorePendingObjects runs.
    ReportHandOverToRepository(context, *offered);
    EXPECT_EQ(RepositoryObjects(), 1) << "a linked object waits for the walks";
    ReportStorePendingObjects(context);
    std::string offeredDer;
    // Stored objects are found by the SHA-1 hex of their DER bytes.
    const bool offeredThere = RepositoryFindObject(cmstest::OpensslSha1(cryptotest::BytesOfHexText(x509test::DerHex(row.offered))), true, offeredDer);
    EXPECT_EQ(offeredThere, row.takesOver);
  }
}

}  // namespace

// A signed file's kind is the content type outside its signed bytes, and the maker's signers sign
// plain data: each kind's payload holds its own shape, so a genuine payload of one kind relabelled
// as another, plainly or in a new envelope for this terminal, grants nothing, while every genuine
// kind still works.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalData.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "tests/engine/SignedPayloadTest.h"

namespace {

namespace fs = std::filesystem;
using namespace signedpayload;

const std::string kTrust(qv::kTrustListType);
const std::string kEntitlement(qv::kEntitlementListType);
const std::string kDefinition(qv::kCommandDefinitionType);
const std::string kGranted = "1.3.6.1.4.1.47213.3.1.2.4.1.101";
const std::string kA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

enum class TWrap { Plain, Envelope };

// The kinds of the maker, each with its file name and a genuine payload that grants this program
// (the host) and the helper program (a digest the payload names) what that kind grants.
struct TKind {
  const char* label;
  std::string oid, file;
};
const TKind kKinds[] = {
    {"TrustList", kTrust, "KIND.THC"},
    {"EntitlementList", kEntitlement, "KIND.TED"},
    {"CommandDefinition", kDefinition, "RUN.TEC"},
};

class SignedKinds : public SignedFolder {
protected:
  void SetUp() override {
    SignedFolder::SetUp();
    program_ = PlaceShellEcho();
  }

  std::string Payload(const std::string& Kind) const {
    const std::string host = Octets(qv::HostDigest());
    if (Kind == kTrust) return Seq({Utf8("programs of the branch"), host, Octets(program_)});
    if (Kind == kEntitlement) return Seq({host, Seq({Oid(kGranted)})});
    // Run by callers it lists: this program.
    return Seq({Utf8("RUN"), Octets(program_), Seq({host}),
                Seq({Utf8("($App)\\qvShellEcho"), Utf8(""), Boolean(false)})});
  }

  // Signs the payload of kind From (signed as plain data, as the maker does) as a file of kind As.
  void Place(const std::string& From, const TKind& As, TWrap Wrap) {
    if (Wrap == TWrap::Envelope)
      Sign(As.file, As.oid, Payload(From), "--envelope-for " + Pki("terminal.cer"));
    else
      Sign(As.file, From, Payload(From), "--file-kind " + As.oid);
  }

  // What the files of the folder grant, asked as the callers of each kind ask.
  bool Trusted(const std::string& D) {
    qv::ClearTrusted();
    return qv::TrustDigest(D);
  }
  bool Runs() {
    qv::ClearTrusted();
    qv::TXmlDoc request("Kestshell"), response("Response");
    request.GetNode("Code")->SetValue("RUN");
    return qv::KestshellCommand(request, response);
  }

  std::string program_;
};

struct TRelabelRow {
  std::string name;
  const TKind* from;
  const TKind* as;
  TWrap wrap;
};

std::vector<TRelabelRow> RelabelRows() {
  std::vector<TRelabelRow> rows;
  for (const TKind& from : kKinds)
    for (const TKind& as : kKinds)
      for (TWrap wrap : {TWrap::Plain, TWrap::Envelope})
        rows.push_back({std::string(from.label) + (&from == &as ? "Genuine" : "As" + std::string(as.label)) +
                            (wrap == TWrap::Envelope ? "InAnEnvelope" : ""),
                        &from, &as, wrap});
  return rows;
}

class Relabelled : public SignedKinds, public testing::WithParamInterface<TRelabelRow> {};

// A genuine file grants what its kind grants; one relabelled as another kind loads as that kind
// and is refused whole, so no caller of any kind gets anything from it.
TEST_P(Relabelled, GrantsOnlyAsItsOwnKind) {
  const TRelabelRow& row = GetParam();
  if (row.wrap == TWrap::Envelope) {
    if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "Python's cryptography has no IDEA here";
    Enrol();
  }
  const bool genuine = row.from == row.as;
  Place(row.from->oid, *row.as, row.wrap);
  qv::TXmlDoc doc;
  ASSERT_TRUE(qv::LoadSignedFile(SignedPath(row.as->file), row.as->oid, doc));
  EXPECT_EQ(doc.PropValue("Encrypted"), row.wrap == TWrap::Envelope ? "1" : "");
  EXPECT_EQ(qv::VerifySignedFile(doc), genuine);

  const bool asTrust = row.as->oid == kTrust, asEntitlement = row.as->oid == kEntitlement;
  EXPECT_EQ(Trusted(qv::HostDigest()), genuine && asTrust);
  EXPECT_EQ(Trusted(program_), genuine && asTrust);
  qv::ClearTrusted();
  EXPECT_EQ(qv::GrantedDataTypes(), genuine && asEntitlement ? std::vector<std::string>{kGranted}
                                                             : std::vector<std::string>{});
  EXPECT_EQ(Runs(), genuine && row.as->oid == kDefinition);
}

INSTANTIATE_TEST_SUITE_P(Rows, Relabelled, testing::ValuesIn(RelabelRows()), qvtest::RowName{});

// A data record that holds a digest among nested fields is no trust list either.
TEST_F(SignedKinds, DataRecordRelabelledAsATrustListTrustsNothing) {
  const std::string record = Seq({Octets(qv::HostDigest()), Seq({Utf8("field"), Octets(program_)})});
  Sign("DATA.THC", kGranted, record, "--file-kind " + kTrust);
  EXPECT_FALSE(Trusted(qv::HostDigest()));
  EXPECT_FALSE(Trusted(program_));
}

// A signer that names a maker kind names the kind the file must have.
TEST_F(SignedKinds, SignerNamingAnotherKindIsRefusedEvenInTheRightShape) {
  Sign("NAMED.THC", kTrust, Seq({Octets(kA)}), "--signed-type " + kEntitlement);
  EXPECT_FALSE(Trusted(kA));
  Sign("NAMED.THC", kTrust, Seq({Octets(kA)}), "--signed-type " + kTrust);
  EXPECT_TRUE(Trusted(kA));
}

// ---- the shape each kind's reader holds ----

// An element of tag number 128 (two more identifier octets) after the first identifier octet.
std::string HighTag(unsigned char First, const std::string& Content) {
  return std::string(1, static_cast<char>(First)) + std::string("\x81\x00", 2) + Tlv(0x00, Content).substr(1);
}

struct TShapeRow {
  const char* name;
  std::string kind;
  std::string payload;  // DER
  bool accepted;
};

const TShapeRow kShapes[] = {
    // Trust lists: every direct child is primitive; one that holds no digest is passed over.
    {"TrustListOfDigestsAndAComment", kTrust, Seq({Utf8("a comment"), Octets(kA), Tlv(0x16, kB)}), true},
    {"TrustListWithOtherPrimitives", kTrust, Seq({Octets(kA), Tlv(0x02, "\x05"), Tlv(0x05, ""), Tlv(0x80, "x")}), true},
    {"TrustListWithAPrimitiveOfAHighTag", kTrust, Seq({Octets(kA), HighTag(0x9F, "x")}), true},
    {"EmptyTrustList", kTrust, Seq({}), true},
    {"TrustListWithANestedSequence", kTrust, Seq({Seq({Octets(kB)}), Octets(kA)}), false},
    {"TrustListWithAnEmptySequence", kTrust, Seq({Octets(kA), Seq({})}), false},
    {"TrustListWithASet", kTrust, Seq({Octets(kA), Tlv(0x31, Octets(kB))}), false},
    {"TrustListWithAConstructedContextElement", kTrust, Seq({Octets(kA), Tlv(0xA0, Octets(kB))}), false},
    {"TrustListWithAnotherConstructedContextElement", kTrust, Seq({Octets(kA), Tlv(0xA3, "")}), false},
    {"TrustListWithAConstructedOctetString", kTrust, Seq({Octets(kA), Tlv(0x24, Octets(kB))}), false},
    {"TrustListWithAConstructedElementOfAHighTag", kTrust, Seq({Octets(kA), HighTag(0xBF, Octets(kB))}), false},
    {"TrustListThatIsASet", kTrust, Tlv(0x31, Octets(kA)), false},
    // Entitlement lists: the host's 20 digest bytes and a SEQUENCE of object identifiers, nothing else.
    {"EntitlementList", kEntitlement, Seq({Octets(kA), Seq({Oid(kGranted), Oid("1.2.3")})}), true},
    {"EntitlementListGrantingNothing", kEntitlement, Seq({Octets(kA), Seq({})}), true},
    {"EntitlementListWithTheHostAsText", kEntitlement, Seq({Utf8(kA), Seq({Oid(kGranted)})}), false},
    {"EntitlementListWithAShortHost", kEntitlement, Seq({Octets(kA.substr(0, 38)), Seq({Oid(kGranted)})}), false},
    {"EntitlementListWithoutTypes", kEntitlement, Seq({Octets(kA)}), false},
    {"EntitlementListWithAThirdElement", kEntitlement, Seq({Octets(kA), Seq({Oid(kGranted)}), Utf8("x")}), false},
    {"EntitlementListWithATypeAsText", kEntitlement, Seq({Octets(kA), Seq({Oid(kGranted), Utf8("1.2.3")})}), false},
    {"EntitlementListWithTypesInASet", kEntitlement, Seq({Octets(kA), Tlv(0x31, Oid(kGranted))}), false},
    // Command definitions: code, program digest, callers, and the run of path, argument and flag.
    {"CommandDefinition", kDefinition,
     Seq({Utf8("RUN"), Octets(kA), Seq({Octets(kB)}), Seq({Utf8("p"), Utf8(""), Boolean(true)})}), true},
    {"CommandDefinitionOfTextFlagAndPrintableCode", kDefinition,
     Seq({Tlv(0x13, "RUN"), Octets(kA), Seq({}), Seq({Utf8("p"), Tlv(0x16, "a"), Utf8("1")})}), true},
    {"CommandDefinitionWithoutCallers", kDefinition,
     Seq({Utf8("RUN"), Octets(kA), Seq({Utf8("p"), Utf8(""), Boolean(true)})}), false},
    {"CommandDefinitionWithTheProgramAsText", kDefinition,
     Seq({Utf8("RUN"), Utf8(kA), Seq({}), Seq({Utf8("p"), Utf8(""), Boolean(true)})}), false},
    {"CommandDefinitionWithANestedCaller", kDefinition,
     Seq({Utf8("RUN"), Octets(kA), Seq({Seq({Octets(kB)})}), Seq({Utf8("p"), Utf8(""), Boolean(true)})}), false},
    {"CommandDefinitionWithAShortRun", kDefinition, Seq({Utf8("RUN"), Octets(kA), Seq({}), Seq({Utf8("p")})}), false},
    {"CommandDefinitionWithANumberAsTheFlag", kDefinition,
     Seq({Utf8("RUN"), Octets(kA), Seq({}), Seq({Utf8("p"), Utf8(""), Tlv(0x02, "\x01")})}), false},
    {"CommandDefinitionWithAFifthElement", kDefinition,
     Seq({Utf8("RUN"), Octets(kA), Seq({}), Seq({Utf8("p"), Utf8(""), Boolean(true)}), Utf8("x")}), false},
    // A data file's payload may have any form.
    {"DataOfAnyForm", kGranted, Tlv(0x04, "bytes"), true},
    {"DataOfTheShapeOfNoKind", kGranted, Seq({Tlv(0x31, Seq({})), Tlv(0xA0, "")}), true},
};

class PayloadShape : public SignedKinds, public testing::WithParamInterface<TShapeRow> {};

TEST_P(PayloadShape, IsItsKinds) {
  const TShapeRow& row = GetParam();
  Sign("SHAPE.DAT", row.kind, row.payload);
  qv::TXmlDoc doc;
  ASSERT_TRUE(qv::LoadSignedFile(SignedPath("SHAPE.DAT"), row.kind, doc));
  EXPECT_EQ(qv::VerifySignedFile(doc), row.accepted);
  if (row.kind == kTrust) {
    EXPECT_EQ(qv::TrustListShapeOk(*qv::GetPayload(doc)), row.accepted);
    // A list refused whole names nothing, not even the digests among its primitive children.
    fs::rename(SignedHost() / "SHAPE.DAT", SignedHost() / "SHAPE.THC");
    if (!row.accepted) {
      EXPECT_FALSE(Trusted(kA));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadShape, testing::ValuesIn(kShapes), qvtest::RowName{});

}  // namespace

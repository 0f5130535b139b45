// The structure templates against real certificates and CRLs made by openssl and against hand-made
// trees for each matcher rule.
#include <gtest/gtest.h>

#include <string>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Templates.h"
#include "tests/crypto/Asn1TestSupport.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

using qvtest::Describe;
using qvtest::Tree;

// Builds template Id and matches the tree against it. The before and after descriptions prove that
// matching leaves the tree unchanged.
bool Matches(const TXmlDoc& T, int Id) {
  TXmlDoc shape;
  EXPECT_TRUE(Asn1BuildTemplate(Id, shape)) << Id;
  const std::string before = Describe(T);
  const bool matched = Asn1MatchTemplate(T, shape);
  EXPECT_EQ(Describe(T), before) << "matching changed the tree";
  return matched;
}

// Reads DER hex into a heap tree, expecting a positive reader result.
std::unique_ptr<TXmlDoc> TreeOfDer(const std::string& Hex) {
  auto tree = std::make_unique<TXmlDoc>();
  EXPECT_GT(Asn1DerToTree(*tree, Hex), 0);
  return tree;
}

// Writes a tree or subtree back to DER hex, expecting the writer to succeed.
std::string DerOf(const TXmlDoc& T) {
  std::string der;
  EXPECT_TRUE(Asn1TreeToDer(T, der));
  return der;
}

// A SEQUENCE of the given DER members.
std::string Sequence(const std::string& Members) { return "30" + Asn1EncodeLength(Members.size() / 2) + Members; }

class Asn1TemplatesOpensslTest : public ::testing::Test {
protected:
  // The openssl files are made once per suite: a self-signed v3.der, a v1.der signed from a
  // request with x509 -req, an EC certificate, and one whose subject has a multi-valued part
  // (CN=a+O=b). The directory is freed in TearDownTestSuite.
  static void SetUpTestSuite() {
    dir_ = new qvtest::OpensslDir;
    ASSERT_EQ(dir_->Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj /CN=CA -days 3 "
                        "2>/dev/null && openssl x509 -in c.pem -outform DER -out v3.der && "
                        "openssl req -new -key k.pem -subj /CN=One -out r.csr && "
                        "openssl x509 -req -in r.csr -signkey k.pem -days 2 -outform DER -out v1.der 2>/dev/null && "
                        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout e.key "
                        "-subj /CN=Ec -days 2 -outform DER -out ec.der 2>/dev/null && "
                        "openssl req -x509 -key k.pem -subj /CN=a+O=b -multivalue-rdn -days 2 -outform DER "
                        "-out multi.der")
                  .exitCode,
              0);
    ASSERT_TRUE(qvtest::MakeCrl(*dir_, 7, "crl.der"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Each call parses the file again, so a test may change its copy freely.
  static std::unique_ptr<TXmlDoc> Read(const std::string& Name) { return TreeOfDer(dir_->Hex(Name)); }

  // Every test in this fixture reads times under bias 0.
  qvtest::ScopedBias bias_{0};
  static qvtest::OpensslDir* dir_;
};

// The static pointer is defined outside the class and stays null outside the suite's lifetime.
qvtest::OpensslDir* Asn1TemplatesOpensslTest::dir_ = nullptr;

TEST_F(Asn1TemplatesOpensslTest, CertificateShapes) {
  const auto v3 = Read("v3.der");
  // Template 10 is the whole certificate and 9 is its body, taken from node 0; 11 is the CRL
  // shape. The v1, EC and multi-valued-name certificates all fall outside 10.
  EXPECT_TRUE(Matches(*v3, 10));
  EXPECT_TRUE(Matches(*v3->Nodes()[0], 9));
  EXPECT_FALSE(Matches(*v3, 11));
  EXPECT_FALSE(Matches(*Read("v1.der"), 10));
  EXPECT_FALSE(Matches(*Read("ec.der"), 10));
  EXPECT_FALSE(Matches(*Read("multi.der"), 10));

  // The same v3 certificate with its body's extensions element left out.
  const TXmlDoc& body = *v3->Nodes()[0];
  // The body's eighth member is the extensions wrapper, named by its tag byte 163 (A3,
  // context-specific constructed [3]).
  ASSERT_EQ(body.Nodes()[7]->Name(), "163");
  std::string members;
  for (int i = 0; i < 7; ++i) members += DerOf(*body.Nodes()[i]);
  // Re-encoding the first seven body members with the original algorithm and signature gives a
  // certificate without extensions, which template 10 must reject.
  const auto cut = TreeOfDer(Sequence(Sequence(members) + DerOf(*v3->Nodes()[1]) + DerOf(*v3->Nodes()[2])));
  EXPECT_FALSE(Matches(*cut, 10));
}

TEST_F(Asn1TemplatesOpensslTest, CrlShapes) {
  const auto crl = Read("crl.der");
  // Guarantees that node 4, and a member after it, exist for the edits below.
  ASSERT_GT(crl->Nodes()[0]->NodeCount(), 5);
  EXPECT_TRUE(Matches(*crl, 11));
  // Template 16 is the CRL body alone, matched on node 0.
  EXPECT_TRUE(Matches(*crl->Nodes()[0], 16));
  EXPECT_FALSE(Matches(*crl, 10));
  // id starts at -1, so the check below proves it was written.
  int id = -1;
  // Asn1MatchTemplates tries the ids in order and reports the one that matched, here 11.
  EXPECT_TRUE(Asn1MatchTemplates(*crl, {10, 11}, id));
  EXPECT_EQ(id, 11);

  // A next update written as GENTIME.
  TXmlDoc& nextUpdate = *crl->Nodes()[0]->Nodes()[4];
  ASSERT_EQ(nextUpdate.Name(), "UTCTIME");
  // Renaming node 4 from UTCTIME to GENTIME makes both 11 and the body shape 16 fail, so these
  // templates accept next update only as UTCTIME.
  nextUpdate.SetName("GENTIME");
  EXPECT_FALSE(Matches(*crl, 11));
  EXPECT_FALSE(Matches(*crl->Nodes()[0], 16));

  // Without a next update (optional in the standard) the CRL does not match either: kept as it is.
  const auto without = Read("crl.der");
  TXmlDoc& body = *without->Nodes()[0];
  body.DeleteNode(body.Nodes()[4]);
  // After the deletion, node 4 is the following member, which is not UTCTIME.
  ASSERT_NE(body.Nodes()[4]->Name(), "UTCTIME");
  EXPECT_FALSE(Matches(*without, 11));
  EXPECT_FALSE(Matches(body, 16));
}

// tree uses the Name(attr=value)[members] notation, and id names the template to build.
struct MatchCase {
  const char* name;
  const char* tree;
  int id;
  bool matches;
};

class Asn1TemplateTableTest : public ::testing::TestWithParam<MatchCase> {};

// The row's template is built through Matches, which also checks that the tree is left unchanged.
TEST_P(Asn1TemplateTableTest, Matches) {
  EXPECT_EQ(Matches(*Tree(GetParam().tree), GetParam().id), GetParam().matches);
}

// The two policy trees differ only in the hash member after the policy OID, which is what
// separates template 1 from 17.
constexpr const char* kPolicyWithHash =
    "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.15),SET[SEQUENCE[OID(Value=1.2.3),"
    "SEQUENCE[SEQUENCE[OID(Value=1.3.14.3.2.26),NULL],OCTETSTRING(Binary=1,Value=AB)]]]]";
constexpr const char* kPolicyWithoutHash =
    "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.15),SET[SEQUENCE[OID(Value=1.2.3)]]]";

// Template 6 takes the notice text only as ENTITY(Tag=26), not as UTF8STRING, and 29 takes UTCTIME
// only. The same tree fails 25 but matches 26. Signed data picks 12 to 15 by whether an empty
// CONTEXT and a 161 member appear, which the row names call certificates and CRLs. Element names
// are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1TemplateTableTest,
    ::testing::Values(
        MatchCase{"PolicyWithHashIs1", kPolicyWithHash, 1, true},
        MatchCase{"PolicyWithHashIsNot17", kPolicyWithHash, 17, false},
        MatchCase{"PolicyWithoutHashIs17", kPolicyWithoutHash, 17, true},
        MatchCase{"PolicyWithoutHashIsNot1", kPolicyWithoutHash, 1, false},
        MatchCase{"PolicyOtherOidIsNot17", "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.16),SET[SEQUENCE[OID]]]", 17,
                  false},
        MatchCase{"Commitment", "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.16),SET[SEQUENCE[OID(Value=1.2.3)]]]", 2,
                  true},
        MatchCase{"UserNoticeVisible",
                  "SEQUENCE[OID(Value=2.5.29.32.0),SEQUENCE[SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.1),"
                  "IA5STRING(Binary=1,Value=41)],SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.2),"
                  "SEQUENCE[ENTITY(Tag=26,Value=41)]]]]",
                  6, true},
        MatchCase{
            "UserNoticeUtf8",
            "SEQUENCE[OID(Value=2.5.29.32.0),SEQUENCE[SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.1),"
            "IA5STRING(Binary=1,Value=41)],SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.2),SEQUENCE[UTF8STRING(Value=A)]]]]",
            6, false},
        MatchCase{"CpsPointer",
                  "SEQUENCE[OID(Value=2.5.29.32.0),SEQUENCE[SEQUENCE[OID(Value=1.3.6.1.5.5.7.2.1),IA5STRING]]]", 5,
                  true},
        MatchCase{"OtherNamePrintable", "CONTEXT[OID,CONTEXT[PRINTABLESTRING(Value=x)]]", 3, true},
        MatchCase{"OtherNameOctets", "CONTEXT[OID,CONTEXT[OCTETSTRING]]", 4, true},
        MatchCase{"OtherNameOctetsIsNot3", "CONTEXT[OID,CONTEXT[OCTETSTRING]]", 3, false},
        MatchCase{"DistributionPoint", "SEQUENCE[CONTEXT[CONTEXT[ENTITY(Tag=134,Value=41)]]]", 7, true},
        MatchCase{"AccessDescription", "SEQUENCE[OID,ENTITY(Tag=134,Value=41)]", 8, true},
        MatchCase{"NameOnePart", "SEQUENCE[SET[SEQUENCE[OID(Value=2.5.4.3),UTF8STRING(Value=a)]]]", 19, true},
        MatchCase{"NameTwoParts", "SEQUENCE[SET[SEQUENCE[OID,PRINTABLESTRING]],SET[SEQUENCE[OID,UTF8STRING]]]", 19,
                  true},
        MatchCase{"NameMultiValuedPart", "SEQUENCE[SET[SEQUENCE[OID,UTF8STRING],SEQUENCE[OID,UTF8STRING]]]", 19, false},
        MatchCase{"NameNoParts", "SEQUENCE", 19, false},
        MatchCase{"AlgorithmWithNull", "SEQUENCE[OID(Value=1.2.840.113549.1.1.11),NULL]", 18, true},
        MatchCase{"AlgorithmWithoutNull", "SEQUENCE[OID(Value=1.2.840.10045.4.3.2)]", 18, false},
        MatchCase{"Record0", "SEQUENCE[INTEGER(Value=0),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN]", 20, true},
        MatchCase{"Record0WrongVersion", "SEQUENCE[INTEGER(Value=1),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN]", 20,
                  false},
        MatchCase{"Record0MissingVersionValue", "SEQUENCE[INTEGER,OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN]", 20,
                  false},
        MatchCase{"Record1",
                  "SEQUENCE[INTEGER(Value=1),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,OCTETSTRING,OCTETSTRING,"
                  "OCTETSTRING,SEQUENCE[NULL,NULL]]",
                  21, true},
        MatchCase{"Record2",
                  "SEQUENCE[INTEGER(Value=2),OCTETSTRING,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,BOOLEAN,OCTETSTRING,"
                  "OCTETSTRING,OCTETSTRING,SEQUENCE]",
                  22, true},
        MatchCase{"SigningTool",
                  "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.1.1.2),SET[SEQUENCE[OID,CONTEXT[OCTETSTRING,OCTETSTRING,"
                  "OCTETSTRING,OCTETSTRING,OCTETSTRING],163[OID,OCTETSTRING]]]]",
                  23, true},
        MatchCase{"TerminalBinding", "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.1),SET[OCTETSTRING]]", 28, true},
        MatchCase{"Timelimit", "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.2),SET[UTCTIME(Value=x)]]", 29, true},
        MatchCase{"TimelimitGenTime", "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.2),SET[GENTIME(Value=x)]]", 29,
                  false},
        MatchCase{"Bundle",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),SET,"
                  "SEQUENCE[OID],SET]]]",
                  24, true},
        MatchCase{"BundleWithCrlsIsNot25",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),SET,"
                  "SEQUENCE[OID],161,SET]]]",
                  25, false},
        MatchCase{"BundleWithEmptyCrls",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),SET,"
                  "SEQUENCE[OID],161,SET]]]",
                  26, true},
        MatchCase{"SignedDataDetached",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID(Value=1.2.840.113549.1.7.1)],SET[SEQUENCE]]]]",
                  12, true},
        MatchCase{"SignedDataAttached",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID,CONTEXT[OCTETSTRING]],SET]]]",
                  12, true},
        MatchCase{"SignedDataTwoDigestsIsNot12",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL],SEQUENCE[OID,NULL]],SEQUENCE[OID],SET]]]",
                  12, false},
        MatchCase{"SignedDataEmptyCertificates",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID],CONTEXT,SET]]]",
                  13, true},
        MatchCase{"SignedDataBadCertificate",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID],CONTEXT[NULL],SET]]]",
                  13, false},
        MatchCase{"SignedDataEmptyBoth",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID],CONTEXT,161,SET]]]",
                  15, true},
        MatchCase{"SignedDataEmptyCrls",
                  "SEQUENCE[OID(Value=1.2.840.113549.1.7.2),CONTEXT[SEQUENCE[INTEGER(Value=1),"
                  "SET[SEQUENCE[OID,NULL]],SEQUENCE[OID],161,SET]]]",
                  14, true},
        MatchCase{"NameIsCaseSensitive", "sequence[OID,NULL]", 18, false}),
    qvtest::RowName{});

struct RuleCase {
  const char* name;
  const char* tree;
  const char* shape;
  bool matches;
};

class Asn1MatcherRuleTest : public ::testing::TestWithParam<RuleCase> {};

// The shape is an ordinary tree whose underscore attributes are matcher rules, and matching must
// leave the tree unchanged.
TEST_P(Asn1MatcherRuleTest, Applies) {
  const auto tree = Tree(GetParam().tree);
  const auto shape = Tree(GetParam().shape);
  const std::string before = Describe(*tree);
  EXPECT_EQ(Asn1MatchTemplate(*tree, *shape), GetParam().matches);
  EXPECT_EQ(Describe(*tree), before);
}

// _count defaults to exact, and an unknown value also acts as exact. AtLeast and AtMost bound the
// member count, and Ignore accepts any count. _all applies a member shape to every remaining
// member, and _dummy accepts anything. _dummymembers skips members and attributes but not the
// name, and _dummyprops skips attributes but still compares members. _dummynodes skips members but
// compares attributes. Attribute values compare case-sensitively and names do not, a missing
// attribute reads as empty, and flags read as booleans (yes is true, 0 is false).
INSTANTIATE_TEST_SUITE_P(
    Table, Asn1MatcherRuleTest,
    ::testing::Values(RuleCase{"ExactCountLess", "S[A]", "S[A,A]", false},
                      RuleCase{"ExactCountEqual", "S[A,A]", "S[A,A]", true},
                      RuleCase{"ExactCountMore", "S[A,A,A]", "S[A,A]", false},
                      RuleCase{"AtLeastLess", "S[A]", "S(_count=AtLeast)[A,A]", false},
                      RuleCase{"AtLeastEqual", "S[A,A]", "S(_count=AtLeast)[A,A]", true},
                      RuleCase{"AtLeastMore", "S[A,A,B]", "S(_count=AtLeast)[A,A]", true},
                      RuleCase{"AtMostLess", "S[A]", "S(_count=AtMost)[A,A]", true},
                      RuleCase{"AtMostEqual", "S[A,A]", "S(_count=AtMost)[A,A]", true},
                      RuleCase{"AtMostMore", "S[A,A,A]", "S(_count=AtMost)[A,A]", false},
                      RuleCase{"IgnoreMore", "S[A,A,A]", "S(_count=Ignore)[A]", true},
                      RuleCase{"IgnoreNone", "S", "S(_count=Ignore)[A]", true},
                      RuleCase{"UnknownCountIsExact", "S[A]", "S(_count=Many)[A,A]", false},
                      RuleCase{"AllEveryMember", "S[A,A,A]", "S(_count=Ignore)[A(_all=1)]", true},
                      RuleCase{"AllOneDiffers", "S[A,B,A]", "S(_count=Ignore)[A(_all=1)]", false},
                      RuleCase{"AllWithNoMembers", "S", "S(_count=Ignore)[A(_all=1)]", true},
                      RuleCase{"AllAfterFirst", "S[B,A,A]", "S(_count=AtLeast)[B,A(_all=1)]", true},
                      RuleCase{"Dummy", "X(V=1)[Y]", "Z(_dummy=1)", true},
                      RuleCase{"DummyMembers", "S(V=1)[Y,Y]", "S(_dummymembers=1,V=2)[Z]", true},
                      RuleCase{"DummyMembersStillNamed", "T[Y]", "S(_dummymembers=1)", false},
                      RuleCase{"DummyProps", "S(V=1)[A]", "S(_dummyprops=1,V=2)[A]", true},
                      RuleCase{"DummyPropsMembersCount", "S(V=1)[A,A]", "S(_dummyprops=1,V=2)[A]", false},
                      RuleCase{"DummyNodes", "S(V=1)[A,B]", "S(_dummynodes=1,V=1)[C]", true},
                      RuleCase{"DummyNodesProps", "S(V=1)[A,B]", "S(_dummynodes=1,V=2)", false},
                      RuleCase{"AttributeValueExact", "S(V=abc)", "S(V=ABC)", false},
                      RuleCase{"AttributeNameIgnoresCase", "S(value=abc)", "S(Value=abc)", true},
                      RuleCase{"MissingAttributeReadsEmpty", "S", "S(V=)", true},
                      RuleCase{"MissingAttributeNotEmpty", "S", "S(V=1)", false},
                      RuleCase{"FlagReadAsBoolean", "S[B]", "S(_dummynodes=yes)[A]", true},
                      RuleCase{"FlagFalse", "S[B]", "S(_dummynodes=0)[A]", false}),
    qvtest::RowName{});

TEST(Asn1TemplatesTest, EveryIdBuildsAndOthersDoNot) {
  // Every id from 1 to kAsn1TemplateCount builds a shape with a non-empty name.
  for (int id = 1; id <= kAsn1TemplateCount; ++id) {
    TXmlDoc shape;
    EXPECT_TRUE(Asn1BuildTemplate(id, shape)) << id;
    EXPECT_FALSE(shape.Name().empty()) << id;
  }
  for (int id : {0, 30, -1}) {
    // The shape starts named keep, so a shape left untouched by a failed build still describes as
    // keep.
    TXmlDoc shape("keep");
    EXPECT_FALSE(Asn1BuildTemplate(id, shape));
    EXPECT_EQ(Describe(shape), "keep");
  }
  TXmlDoc anything("SEQUENCE");
  int found = -1;
  // With no usable id, Asn1MatchTemplates returns false and sets the id to 0.
  EXPECT_FALSE(Asn1MatchTemplates(anything, {0, 30}, found));
  EXPECT_EQ(found, 0);
}

// The certificate template is the body, algorithm and signature; the body's algorithm and names are
// the shared shapes.
TEST(Asn1TemplatesTest, CompositeTemplatesHoldTheirParts) {
  // The certificate shape's algorithm member (node 1) and the body's algorithm (node 2) must both
  // equal template 18.
  TXmlDoc certificate, algorithm;
  ASSERT_TRUE(Asn1BuildTemplate(10, certificate));
  ASSERT_TRUE(Asn1BuildTemplate(18, algorithm));
  EXPECT_EQ(Describe(*certificate.Nodes()[1]), Describe(algorithm));
  EXPECT_EQ(Describe(*certificate.Nodes()[0]->Nodes()[2]), Describe(algorithm));
  // Inside the extensions wrapper is a SEQUENCE that must begin with an OID (AtLeast), and by _all
  // it stands for every member of its parent.
  EXPECT_EQ(Describe(*certificate.Nodes()[0]->Nodes()[7]->Nodes()[0]->Nodes()[0]),
            "SEQUENCE(_count=AtLeast,_all=1)[OID]");
  TXmlDoc withCerts;
  ASSERT_TRUE(Asn1BuildTemplate(13, withCerts));
  // Template 13's certificates member is a CONTEXT holding the certificate template with _all set,
  // so each certificate there must match template 10.
  const TXmlDoc& certs = *withCerts.Nodes()[1]->Nodes()[0]->Nodes()[3];
  EXPECT_EQ(certs.Name(), "CONTEXT");
  TXmlDoc expected;
  ASSERT_TRUE(Asn1BuildTemplate(10, expected));
  expected.SetPropValue("_all", "1");
  EXPECT_EQ(Describe(*certs.Nodes()[0]), Describe(expected));
}

TEST(Asn1TemplatesTest, FirstMatchingIdIsReported) {
  int id = -1;
  // Ids are tried in list order and the first match is reported. An unknown 99 in the list does
  // not stop Asn1MatchesAny, and a failed search leaves id at 0.
  EXPECT_TRUE(Asn1MatchTemplates(*Tree(kPolicyWithoutHash), {1, 17}, id));
  EXPECT_EQ(id, 17);
  EXPECT_TRUE(Asn1MatchTemplates(*Tree(kPolicyWithHash), {1, 17}, id));
  EXPECT_EQ(id, 1);
  EXPECT_TRUE(Asn1MatchesAny(*Tree(kPolicyWithHash), {99, 17, 1}));
  EXPECT_FALSE(Asn1MatchTemplates(*Tree("SEQUENCE"), {1, 17}, id));
  EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(Asn1NotationTest, ReadsTreesAndRefusesBrokenText) {
  TXmlDoc tree;
  // The notation is Name(attr=value,...)[members]{text}. A quoted value may hold commas and
  // brackets, and Describe prints it unquoted.
  ASSERT_TRUE(Asn1ReadNotation("S(A=1,B=\"x,y)\")[C,D[E]{text}]", tree));
  EXPECT_EQ(qvtest::Describe(tree), "S(A=1,B=x,y))[C,D[E]{text}]");
  // These inputs are refused: an attribute without =, unclosed parentheses, brackets, braces or
  // quotes, a stray ], and # includes when no builder is given.
  for (const char* broken : {"S(A)", "S(A=1", "S[C", "S{x", "S(A=\"x)", "S]", "#", "#5"}) {
    TXmlDoc t;
    EXPECT_FALSE(Asn1ReadNotation(broken, t)) << broken;
  }
  TXmlDoc included;
  // With a builder, #18 inserts template 18, and the attributes that follow it are added to that
  // template's root.
  EXPECT_TRUE(Asn1ReadNotation("S[#18(_all=1)]", included, Asn1BuildTemplate));
  EXPECT_EQ(qvtest::Describe(included), "S[SEQUENCE(_all=1)[OID,NULL]]");
  TXmlDoc unknown;
  // An id that the builder rejects makes the whole read fail.
  EXPECT_FALSE(Asn1ReadNotation("S[#99]", unknown, Asn1BuildTemplate));
}

}  // namespace
}  // namespace qv

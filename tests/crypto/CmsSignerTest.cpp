// The per-signer steps of the verifier on messages made by the openssl command line: one fault at a
// time, the signing certificate's search, the signing moment with time-stamp tokens, and the
// content words.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitAsn1Notation.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitCmsSigner.h"
#include "crypto/UnitOpenSSL.h"
#include "crypto/UnitRepository.h"
#include "tests/crypto/CmsWalkTestSupport.h"

using namespace qv;
using cmswalk::ChildNames;
using cmswalk::EntryName;
using cmswalk::Lists;
using cmswalk::Stamp;
namespace fs = std::filesystem;

namespace {

// Child by index; negative indices reach from the end, as SignerInfoOf uses -1 for the last.
TXmlDoc& Child(TXmlDoc& Node, int I) { return *Node.GetNode(I); }

// The last SignerInfo of a ContentInfo tree.
TXmlDoc& SignerInfoOf(TXmlDoc& Cms) { return Child(Child(Child(Child(Cms, 1), 0), -1), -1); }

// The signed attribute of that OID in a ContentInfo tree, or nullptr.
TXmlDoc* SignedAttribute(TXmlDoc& Cms, const std::string& Oid) {
  // Member 3 of a SignerInfo, after version, sid and digest algorithm, holds the signed
  // attributes.
  TXmlDoc& attributes = Child(SignerInfoOf(Cms), 3);
  for (TXmlDoc* attribute : attributes.Nodes())
    if (attribute->Nodes().at(0)->PropValue("Value") == Oid) return attribute;
  return nullptr;
}

// The signingCertificate attribute's OID, used to find it in the token fixtures.
constexpr const char* kSigningCertificate = "1.2.840.113549.1.9.16.2.12";

// The certHash of the first ESSCertID of a signingCertificate attribute.
TXmlDoc& CertHash(TXmlDoc& Attribute) { return Child(Child(Child(Child(Child(Attribute, 1), 0), 0), 0), 0); }

// Hex text of the fixture DER's digest, in the form the certHash and signer hash elements carry.
std::string Sha1OfFile(const std::string& Name) {
  std::string hex;
  DigestEncoded(cmswalk::FixtureHex(Name), 1, etHex, hex);
  return hex;
}

// Keeps the last verified tree and its report so helpers can read the last signer after each
// Verify.
class SignerReport : public cmswalk::WalkTest {
protected:
  // A fresh report each call, so words from an earlier verification in the same test cannot leak
  // into the next.
  bool Verify(const TXmlDoc& Cms) {
    report_ = std::make_unique<TXmlDoc>();
    return CmsSignedDataReport(Cms, *report_, true, false, nullptr, nullptr);
  }
  // The tree stays in tree_ so a test can edit it and verify again.
  bool VerifyFile(const std::string& Name) {
    tree_ = cmswalk::FixtureTree(Name);
    return Verify(*tree_);
  }
  // Der holds raw bytes from openssl, turned into hex text before the tree is read.
  bool VerifyBytes(const std::string& Der) {
    tree_ = x509test::TreeOfHex(cryptotest::HexOfBytes(Der));
    return Verify(*tree_);
  }
  // The last Signer element, or nullptr when the verification made none.
  const TXmlDoc* Signer() const {
    const TXmlDoc* signers = report_->Lookup("Signers");
    return signers && signers->NodeCount() ? signers->Nodes().back() : nullptr;
  }
  std::string Of(const std::string& Path) const {
    const TXmlDoc* signer = Signer();
    // "<no signer>" never equals an expected word, so a missing signer fails every comparison
    // instead of crashing.
    return signer ? signer->ValueAt(Path) : "<no signer>";
  }
  const TXmlDoc* HeaderExceptions() const { return report_->Lookup("Header\\Exceptions"); }
  // The entry name of the signer's first chain certificate.
  std::string FirstInChain() const {
    // Entry names here are compared with EntryName of a fixture file.
    const TXmlDoc* chain = Signer() ? Signer()->Lookup("Chain") : nullptr;
    return chain && chain->NodeCount() ? chain->Nodes().front()->Name() : "";
  }

  std::unique_ptr<TXmlDoc> tree_, report_;
};

// ---- openssl cms -sign ----------------------------------------------------------------------------

const char kPayload[] = "Payload of the signer tests, long enough to hold a byte to change.\n";

// PEM copies of the test PKI and a payload in a temporary folder, and the command line's signer.
class OpensslSigner {
public:
  // Every openssl call below must exit 0; a failure shows as an expectation with the command line.
  OpensslSigner() {
    for (const char* name : {"publisher", "ca", "root", "other-root"}) Pem(name, "pki/" + std::string(name) + ".cer");
    // chain.pem holds the ca then the root, passed as -certfile to add the chain to messages.
    qvtest::WriteFileBytes(dir_.path() / "chain.pem",
                           qvtest::ReadFileBytes(dir_.path() / "ca.pem") + qvtest::ReadFileBytes(dir_.path() / "root.pem"));
    qvtest::WriteFileBytes(dir_.path() / "payload", kPayload);
    // A version 3 certificate with the publisher's issuer and serial over another key.
    qvtest::WriteFileBytes(dir_.path() / "fake.ext", "keyUsage = critical, digitalSignature, nonRepudiation\n");
    const std::string csr = Q("fake.csr");
    Run("openssl req -new -key " + Key("rsa1024") + " -subj '/CN=Fake Publisher' -out " + csr);
    // Signed with the ca's key and the serial 0x1001, so the fake certificate names the ca as
    // issuer.
    Run("openssl x509 -req -in " + csr + " -CA " + Q("ca.pem") + " -CAkey " + Key("ca") +
        " -set_serial 0x1001 -days 30 -extfile " + Q("fake.ext") + " -out " + Q("fake.pem"));
  }

  // The DER of `openssl cms -sign` with the options, by Signer ("publisher", "ca", "root") and its key.
  std::string Sign(const std::string& Options, const std::string& Signer = "publisher") const {
    // -binary signs the payload bytes unchanged; stderr is dropped and stdout is the DER message.
    const auto r = qvtest::RunShell("openssl cms -sign -binary -nosmimecap -in " + Q("payload") + " -signer " +
                                    Q(Signer + ".pem") + " -inkey " + Key(Signer) + " -outform DER " + Options +
                                    " 2>/dev/null");
    EXPECT_EQ(r.exitCode, 0) << Options;
    return r.output;
  }

  // True when `openssl cms -verify -noverify` accepts the message (signature and content digest).
  bool Accepts(const std::string& Der) const {
    // Each call overwrites m.der with the message to check.
    qvtest::WriteFileBytes(dir_.path() / "m.der", Der);
    return qvtest::RunShell("openssl cms -verify -noverify -binary -inform DER -in " + Q("m.der") +
                            " -out /dev/null 2>/dev/null")
               .exitCode == 0;
  }

  // Shell-quoted path of a file in the temporary folder.
  std::string Q(const std::string& File) const { return qvtest::ShellQuote((dir_.path() / File).string()); }
  // Keys are read from the fixture pki folder, not copied.
  static std::string Key(const std::string& Name) {
    return qvtest::ShellQuote(cmswalk::Fixture("pki/" + Name + ".key").string());
  }

private:
  void Pem(const std::string& Name, const std::string& Cer) {
    Run("openssl x509 -inform DER -in " + qvtest::ShellQuote(cmswalk::Fixture(Cer).string()) + " -out " +
        Q(Name + ".pem"));
  }
  // Output is discarded; only the exit code is checked.
  static void Run(const std::string& Command) {
    EXPECT_EQ(qvtest::RunShell(Command + " >/dev/null 2>&1").exitCode, 0) << Command;
  }
  qvtest::TempDir dir_;
};

// Changes one byte of Der at the first place Marker (bytes) stands, Offset bytes into it.
std::string ChangeByteAt(std::string Der, const std::string& Marker, size_t Offset) {
  // Only the first occurrence counts; the byte is changed by flipping its lowest bit.
  const size_t at = Der.find(Marker);
  EXPECT_NE(at, std::string::npos);
  // Der is a copy, so the caller's message stays intact.
  if (at != std::string::npos) Der[at + Offset] ^= 0x01;
  return Der;
}

// The OID's DER, eleven bytes including tag and length, used as a marker for ChangeByteAt.
const std::string kSigningTimeOid = cryptotest::BytesOfHexText("06092A864886F70D010905");
const std::string kMessageDigestOid = cryptotest::BytesOfHexText("06092A864886F70D010904");

// One seconds digit of the signing time: SET (2) + UTCTime (2) + 11 digits in.
std::string ChangeSigningTime(const std::string& Der) { return ChangeByteAt(Der, kSigningTimeOid, 11 + 2 + 2 + 11); }
// Offset 10 lands inside the payload text, which appears only in attached messages.
std::string ChangePayload(const std::string& Der) { return ChangeByteAt(Der, kPayload, 10); }
// Eleven marker bytes, two of SET header, two of OCTET STRING header, then five bytes into the
// digest value.
std::string ChangeMessageDigest(const std::string& Der) { return ChangeByteAt(Der, kMessageDigestOid, 11 + 2 + 2 + 5); }
// The last byte of the message is the signature value's last.
std::string ChangeSignature(std::string Der) {
  // An empty message is returned unchanged.
  if (!Der.empty()) Der.back() ^= 0x01;
  return Der;
}

struct TFaultRow {
  // Row name for gtest.
  const char* name;
  // openssl cms options, with CHAIN and FAKE placeholders that Options replaces.
  const char* options;
  // Change applied to the signed DER before verification.
  std::string (*change)(const std::string&);
  const char* status;   // "Signature\Status"; '' when no Signer element is made
  const char* content;  // "Signature\ContentValidation"
  // Word that must appear in Header\Exceptions; empty skips that check.
  const char* headerWord;
};

// The identity change, for rows whose fault lies in the options.
std::string Same(const std::string& Der) { return Der; }

// A changed payload byte keeps the signature OK but fails the content; a changed signed attribute
// fails the signature; -keyid gives a sid the verifier rejects; -noattr leaves content Unknown.
const TFaultRow kFaults[] = {
    {"Genuine", "-nodetach -md sha256 -certfile CHAIN", Same, "OK", "OK", ""},
    {"PayloadByte", "-nodetach -md sha256 -certfile CHAIN", ChangePayload, "OK", "Failed", ""},
    {"SignedAttribute", "-nodetach -md sha256 -certfile CHAIN", ChangeSigningTime, "Failed", "OK",
     "SignatureCheckConstraint"},
    {"WrongKey", "-nodetach -md sha256 -nocerts -certfile FAKE", Same, "Failed", "OK", "SignatureCheckConstraint"},
    {"SubjectKeyIdentifierSid", "-nodetach -md sha256 -keyid -certfile CHAIN", Same, "", "",
     "CmsSignerInfoStructureFailed"},
    {"NoSignedAttributes", "-nodetach -md sha256 -noattr -certfile CHAIN", Same, "HashAlgorithmUnrecognized", "Unknown",
     ""},
    {"Detached", "-md sha256 -certfile CHAIN", Same, "OK", "Failed", "CmsSignedDataContentMissing"},
    {"UnknownSignerCertificate", "-nodetach -md sha256 -nocerts", Same, "SigningCertificateNotFound", "OK",
     "SigningCertificateNotFound"},
};

class SingleFault : public SignerReport, public testing::WithParamInterface<TFaultRow> {};

// Each placeholder's first occurrence is replaced by the quoted path of its file in the signer's
// folder.
std::string Options(const OpensslSigner& Signer, std::string Text) {
  for (const auto& [name, file] : {std::pair{"CHAIN", "chain.pem"}, std::pair{"FAKE", "fake.pem"}}) {
    const size_t at = Text.find(name);
    if (at != std::string::npos) Text.replace(at, std::string(name).size(), Signer.Q(file));
  }
  return Text;
}

TEST_P(SingleFault, SignerWords) {
  const TFaultRow& row = GetParam();
  OpensslSigner signer;
  const std::string der = row.change(signer.Sign(Options(signer, row.options)));
  VerifyBytes(der);
  // An empty status means the verifier must make no Signer element.
  if (!*row.status) {
    EXPECT_EQ(Signer(), nullptr);
  } else {
    EXPECT_EQ(Of("Signature\\Status"), row.status);
    EXPECT_EQ(Of("Signature\\ContentValidation"), row.content);
    EXPECT_EQ(Of("Signature\\Integrity"), "Failed");  // no CRLs: the chain is never clean here
  }
  // Rows with an empty header word skip this check.
  if (*row.headerWord) {
    EXPECT_TRUE(Lists(HeaderExceptions(), row.headerWord)) << ChildNames(HeaderExceptions());
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SingleFault, testing::ValuesIn(kFaults), qvtest::RowName{});

// With -noattr the SignedAttributes element still exists, empty, the content type stays Unknown
// and Signature\Signed is absent.
TEST_F(SignerReport, WithoutSignedAttributesTheElementStillStands) {
  OpensslSigner signer;
  VerifyBytes(signer.Sign(Options(signer, "-nodetach -noattr -certfile CHAIN")));
  ASSERT_NE(Signer(), nullptr);
  const TXmlDoc* attributes = Signer()->Lookup("SignedAttributes");
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->NodeCount(), 0);
  EXPECT_EQ(Of("Signature\\ContentTypeValidation"), "Unknown");
  EXPECT_EQ(Signer()->Lookup("Signature\\Signed"), nullptr);
}

// Signed attributes become named elements in message order, and the signer's words follow from
// them.
TEST_F(SignerReport, SignedAttributesInReadableForm) {
  VerifyFile("tokens/signed.der");
  EXPECT_EQ(ChildNames(Signer()->Lookup("SignedAttributes")), "ContentType,SigningTime,MessageDigest");
  EXPECT_EQ(Of("SignedAttributes\\ContentType"), "1.2.840.113549.1.7.1");
  EXPECT_EQ(Of("SignedAttributes\\SigningTime\\Moment"), Stamp("2020-01-15 10:00:00"));
  // The MessageDigest attribute matches the content's hash text exactly.
  EXPECT_EQ(Of("SignedAttributes\\MessageDigest"), report_->ValueAt("Content\\Hash"));
  EXPECT_EQ(Of("Signature\\Signed\\HashAlgorithm"), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(Of("Signature\\Algorithm"), "1.2.840.113549.1.1.1");
  EXPECT_EQ(Of("Signature\\HashAlgorithm"), "1.3.14.3.2.26");
  // Forty hex digits, a 20-byte digest.
  EXPECT_EQ(Of("Signature\\Hash").size(), 40u);
  EXPECT_EQ(Of("Signature\\Status"), "OK");
  EXPECT_EQ(Of("Signature\\ContentTypeValidation"), "OK");
  EXPECT_EQ(Of("Signature\\Moment"), Stamp("2020-01-15 10:00:00"));
  EXPECT_EQ(Of("Signature\\MomentType"), "SignedAttribute");
  EXPECT_EQ(Of("Signature\\TimestampValidation"), "None");
  EXPECT_EQ(FirstInChain(), EntryName("pki/publisher.cer"));
}

// Any signature algorithm OID other than the one this fixture uses is reported as given but ends
// in SigningAlgorithmUnrecognized.
TEST_F(SignerReport, RsaEncryptionIsTheOnlySignatureAlgorithm) {
  tree_ = cmswalk::FixtureTree("tokens/signed.der");
  // sha256WithRSAEncryption names the same signature, and is still not taken.
  Child(Child(SignerInfoOf(*tree_), -2), 0).SetPropValue("Value", "1.2.840.113549.1.1.11");
  Verify(*tree_);
  EXPECT_EQ(Of("Signature\\Algorithm"), "1.2.840.113549.1.1.11");
  EXPECT_EQ(Of("Signature\\Status"), "SigningAlgorithmUnrecognized");
}

// ---- Empty never equals empty ---------------------------------------------------------------------

struct TContentRow {
  // Row name for gtest.
  const char* name;
  // The word already set before the comparison.
  const char* current;
  // The value read from the signed attribute.
  const char* signedValue;
  // The value the report holds for the content.
  const char* reported;
  // The word ContentWord must return.
  const char* word;
};

// An empty value on either side gives Failed, even when both are empty; Failed stays Failed;
// otherwise equal values give OK.
const TContentRow kContentWords[] = {
    {"Equal", "Unknown", "AB12", "AB12", "OK"},
    {"Differs", "Unknown", "AB12", "AB13", "Failed"},
    {"BothEmpty", "Unknown", "", "", "Failed"},
    {"SignedEmpty", "Unknown", "", "AB12", "Failed"},
    {"ReportedEmpty", "Unknown", "AB12", "", "Failed"},
    {"FailedStays", "Failed", "AB12", "AB12", "Failed"},
    {"OkStays", "OK", "AB12", "AB12", "OK"},
};

class ContentWords : public testing::TestWithParam<TContentRow> {};

TEST_P(ContentWords, Word) {
  const TContentRow& row = GetParam();
  EXPECT_EQ(ContentWord(row.current, row.signedValue, row.reported), row.word);
}

INSTANTIATE_TEST_SUITE_P(Rows, ContentWords, testing::ValuesIn(kContentWords), qvtest::RowName{});

// A detached message has an empty content hash; emptying the digest attribute too must still fail,
// as the BothEmpty row does.
TEST_F(SignerReport, EmptyDigestOfADetachedMessageFails) {
  OpensslSigner signer;
  tree_ = x509test::TreeOfHex(cryptotest::HexOfBytes(signer.Sign(Options(signer, "-md sha256 -certfile CHAIN"))));
  TXmlDoc* digest = SignedAttribute(*tree_, "1.2.840.113549.1.9.4");
  ASSERT_NE(digest, nullptr);
  Child(*digest, 1).DeleteNodes();  // an empty SET: the value reads as empty, like the content's digest
  Verify(*tree_);
  EXPECT_EQ(report_->ValueAt("Content\\Hash"), "");
  EXPECT_EQ(Of("SignedAttributes\\MessageDigest"), "");
  EXPECT_EQ(Of("Signature\\ContentValidation"), "Failed");
}

// ---- The signing certificate ------------------------------------------------------------------------

TEST_F(SignerReport, SigningCertificateThatMatchesNothingFallsBackToIssuerAndSerial) {
  // The certHash is set to forty zeros, which matches no certificate, so the search falls back to
  // the sid's issuer and serial.
  tree_ = cmswalk::FixtureTree("tokens/token-1005.der");
  TXmlDoc* attribute = SignedAttribute(*tree_, kSigningCertificate);
  ASSERT_NE(attribute, nullptr);
  CertHash(*attribute).SetPropValue("Value", std::string(40, '0'));
  Verify(*tree_);
  EXPECT_EQ(Of("SignedAttributes\\SigningCertificate"), std::string(40, '0'));
  EXPECT_EQ(FirstInChain(), EntryName("tokens/tsa.cer"));
  // The fallback raises no SigningCertificateNotFound for this signer.
  EXPECT_FALSE(Lists(Signer()->Lookup("Exceptions"), "SigningCertificateNotFound"));
}

TEST_F(SignerReport, CertificateFoundByHashButNotTheSignersIsNotUsed) {
  tree_ = cmswalk::FixtureTree("tokens/token-1005.der");
  // The token carries the root too: a hash that names it must not make the root the signer.
  CertHash(*SignedAttribute(*tree_, kSigningCertificate)).SetPropValue("Value", Sha1OfFile("pki/root.cer"));
  Verify(*tree_);
  // The signer stays the certificate the sid names, even though the hash found the root.
  EXPECT_EQ(FirstInChain(), EntryName("tokens/tsa.cer"));
}

TEST_F(SignerReport, SigningCertificateOnlyInTheRepositoryIsFoundThroughTheAttribute) {
  // The token carries no certificates, so the first verification cannot find its signer.
  VerifyFile("tokens/token-nocerts.der");
  EXPECT_EQ(Of("Signature\\Status"), "SigningCertificateNotFound");

  ASSERT_TRUE(RepositoryAddCertOrCrl({}, {}, cmswalk::FixtureHex("tokens/tsa.cer"), true, nullptr));
  VerifyFile("tokens/token-nocerts.der");
  EXPECT_EQ(Of("SignedAttributes\\SigningCertificate"), Sha1OfFile("tokens/tsa.cer"));
  EXPECT_EQ(Of("Signature\\Status"), "OK");
  EXPECT_EQ(FirstInChain(), EntryName("tokens/tsa.cer"));
  // The certificate brought from the repository is kept under the report's __certificates__
  // property, one here.
  EXPECT_EQ(report_->FindProperty("__certificates__")->NodeCount(), 1);

  // Without the attribute only the message's certificates are searched.
  tree_ = cmswalk::FixtureTree("tokens/token-nocerts.der");
  TXmlDoc* attribute = SignedAttribute(*tree_, kSigningCertificate);
  // With the attribute removed the repository is not searched, so the signer is not found again.
  Child(SignerInfoOf(*tree_), 3).DeleteNode(attribute);
  Verify(*tree_);
  EXPECT_EQ(Of("Signature\\Status"), "SigningCertificateNotFound");
}

TEST_F(SignerReport, SigningCertificateTextOpensNoFileOutsideTheRepository) {
  ASSERT_TRUE(RepositoryAddCertOrCrl({}, {}, cmswalk::FixtureHex("tokens/tsa.cer"), true, nullptr));
  // Copy the stored object where a path text would lead if it were joined to the folder.
  fs::path object;
  // The stored object's file is the one with the .o extension.
  for (const auto& file : fs::recursive_directory_iterator(root_->path()))
    if (file.path().extension() == ".o") object = file.path();
  ASSERT_FALSE(object.empty());
  // Copies land one folder above the object's own and at the repository root, where a joined path
  // text would find them.
  fs::copy_file(object, object.parent_path().parent_path() / "escape.o");
  fs::copy_file(object, root_->path() / "escape.o");

  // Backslash and slash forms, a deeper climb, and a placeholder form.
  for (const std::string text : {"..\\escape", "../escape", "..\\..\\..\\escape", "($Root)\\escape"}) {
    SCOPED_TRACE(text);
    tree_ = cmswalk::FixtureTree("tokens/token-nocerts.der");
    TXmlDoc& hash = CertHash(*SignedAttribute(*tree_, kSigningCertificate));
    // The certHash becomes a UTF8STRING holding the text instead of octets.
    hash.SetName("UTF8STRING");
    hash.DeleteProperty("Binary");
    hash.SetPropValue("Value", text);
    Verify(*tree_);
    EXPECT_EQ(Of("SignedAttributes\\SigningCertificate"), text);
    EXPECT_EQ(Of("Signature\\Status"), "SigningCertificateNotFound");
    // No certificate was loaded from anywhere.
    EXPECT_EQ(report_->FindProperty("__certificates__"), nullptr);
  }
}

// ---- Moments and time-stamp tokens --------------------------------------------------------------

TEST_F(SignerReport, ValidTokenMovesTheMoment) {
  // This fixture's signed time is 10:00 and its token's time 10:05.
  VerifyFile("tokens/signed-ts.der");
  EXPECT_EQ(Of("Signature\\Moment"), Stamp("2020-01-15 10:05:00"));
  EXPECT_EQ(Of("Signature\\MomentType"), "TST");
  // The token's own report sits under UnsignedAttributes\Timestamp.
  const TXmlDoc* token = Signer()->Lookup("UnsignedAttributes\\Timestamp");
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(token->ValueAt("Status"), "OK");
  const TXmlDoc* tokenReport = token->Lookup("SignedDataReport");
  ASSERT_NE(tokenReport, nullptr);
  EXPECT_EQ(tokenReport->ValueAt("Content\\Data\\TST\\Stamp\\Moment"), Stamp("2020-01-15 10:05:00"));
  // Its entries, words and resources moved to the outer report.
  EXPECT_EQ(tokenReport->Lookup("Certificates"), nullptr);
  EXPECT_EQ(tokenReport->Lookup("Header\\Exceptions"), nullptr);
  EXPECT_EQ(tokenReport->Lookup("Header\\Resources"), nullptr);
  EXPECT_NE(report_->Lookup("Certificates\\" + EntryName("tokens/tsa.cer")), nullptr);
  // The authority's critical time-stamping usage satisfies the token's check.
  EXPECT_FALSE(Lists(HeaderExceptions(), "MissingUsageExtendedTimeStamping"));
  // The token's chain has no CRLs: its words reach the outer header and fail the token's word.
  EXPECT_TRUE(Lists(HeaderExceptions(), "RevocationListNotFound"));
  // Its chain words make TimestampValidation Failed, while the moment still moves to the token's
  // time.
  EXPECT_EQ(Of("Signature\\TimestampValidation"), "Failed");
}

TEST_F(SignerReport, TwoTokensTakeTheEarlier) {
  // The two tokens differ in time, and the moment takes the earlier, 10:03.
  VerifyFile("tokens/signed-ts2.der");
  EXPECT_EQ(Of("Signature\\Moment"), Stamp("2020-01-15 10:03:00"));
  EXPECT_EQ(Of("Signature\\MomentType"), "TST");
  EXPECT_EQ(Signer()->Lookup("UnsignedAttributes")->NodeCount(), 2);
}

struct TBadTokenRow {
  const char* name;
  // Fixture whose token is bad in one way.
  const char* file;
  const char* tokenStatus;  // the "Timestamp" element's "Status"
  // Word that must appear in Header\Exceptions; empty skips that check.
  const char* headerWord;
};

// A token over other data, one with a broken signature, a certificate bundle and a token nested
// too deep.
const TBadTokenRow kBadTokens[] = {
    {"ImprintOfSomethingElse", "tokens/signed-imprint.der", "OK", ""},
    {"BrokenTokenSignature", "tokens/signed-broken.der", "OK", "SignatureCheckConstraint"},
    {"CertificateBundle", "tokens/signed-bundle.der", "OK", ""},
    {"NestedThreeDeep", "tokens/signed-nested.der", "OK", "TimestampCheckConstraint"},
};

class BadToken : public SignerReport, public testing::WithParamInterface<TBadTokenRow> {};

// None of these tokens moves the moment: it stays the signed 10:00, TimestampValidation is Failed
// and the outer signature stays OK.
TEST_P(BadToken, LeavesTheSignedMoment) {
  const TBadTokenRow& row = GetParam();
  VerifyFile(row.file);
  EXPECT_EQ(Of("Signature\\Moment"), Stamp("2020-01-15 10:00:00"));
  EXPECT_EQ(Of("Signature\\MomentType"), "SignedAttribute");
  EXPECT_EQ(Of("Signature\\TimestampValidation"), "Failed");
  EXPECT_EQ(Of("UnsignedAttributes\\Timestamp\\Status"), row.tokenStatus);
  EXPECT_EQ(Of("Signature\\Status"), "OK");
  EXPECT_EQ(Of("Signature\\Integrity"), "Failed");
  if (*row.headerWord) {
    EXPECT_TRUE(Lists(HeaderExceptions(), row.headerWord)) << ChildNames(HeaderExceptions());
  }
  // An unverified token's entries stay in its own report.
  EXPECT_EQ(report_->Lookup("Certificates\\" + EntryName("tokens/tsa.cer")), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadToken, testing::ValuesIn(kBadTokens), qvtest::RowName{});

TEST_F(SignerReport, TokenThatFailsItsStructureIsAConstraint) {
  tree_ = cmswalk::FixtureTree("tokens/signed-ts.der");
  // The token's ContentInfo loses its OID.
  TXmlDoc& unsignedAttrs = Child(SignerInfoOf(*tree_), -1);
  // The first unsigned attribute, its value SET and the token's ContentInfo, whose first member is
  // its OID.
  TXmlDoc& token = Child(Child(Child(unsignedAttrs, 0), 1), 0);
  token.DeleteNode(token.Nodes().front());
  Verify(*tree_);
  // A token that fails its structure gets Status Failed and raises TimestampCheckConstraint in the
  // outer header.
  EXPECT_EQ(Of("UnsignedAttributes\\Timestamp\\Status"), "Failed");
  EXPECT_EQ(Of("Signature\\TimestampValidation"), "Failed");
  EXPECT_EQ(Of("Signature\\MomentType"), "SignedAttribute");
  EXPECT_TRUE(Lists(HeaderExceptions(), "TimestampCheckConstraint"));
}

struct TMomentRow {
  const char* name;
  std::vector<std::pair<const char*, const char*>> offers;  // time of 2020-01-15, type
  // Expected moment, a time of 2020-01-15.
  const char* moment;
  // Expected MomentType.
  const char* type;
};

// A token replaces a signed-attribute moment whatever its time, 10:05 over 10:00; among offers of
// one type the earlier wins, so 10:03 then 10:05 keeps 10:03.
const TMomentRow kMoments[] = {
    {"SignedTimeAlone", {{"10:00:00", "SignedAttribute"}}, "10:00:00", "SignedAttribute"},
    {"TokenReplacesSignedTime", {{"10:00:00", "SignedAttribute"}, {"10:05:00", "TST"}}, "10:05:00", "TST"},
    {"EarlierTokenWins", {{"10:00:00", "SignedAttribute"}, {"10:05:00", "TST"}, {"10:03:00", "TST"}}, "10:03:00", "TST"},
    {"LaterTokenLoses", {{"10:00:00", "SignedAttribute"}, {"10:03:00", "TST"}, {"10:05:00", "TST"}}, "10:03:00", "TST"},
    {"EarlierSignedTimeWins", {{"10:00:00", "SignedAttribute"}, {"09:00:00", "SignedAttribute"}}, "09:00:00",
     "SignedAttribute"},
    {"TokenAlone", {{"10:05:00", "TST"}}, "10:05:00", "TST"},
};

class Moments : public cmswalk::WalkTest, public testing::WithParamInterface<TMomentRow> {};

TEST_P(Moments, Offers) {
  const TMomentRow& row = GetParam();
  TXmlDoc report("SignedDataReport");
  CmsReportContext context;
  context.Report = &report;
  // No signer in the context yet.
  EXPECT_FALSE(MomentAtOrAfter(context, Stamp("2000-01-01")));  // no signer in work
  // A signer with no moment yet.
  context.Signer = report.GetNode("Signers")->New("Signer");
  EXPECT_FALSE(MomentAtOrAfter(context, Stamp("2000-01-01")));  // no moment yet
  // Offers in row order, each a time of 2020-01-15 and its type.
  for (const auto& [time, type] : row.offers) SignerSetMoment(context, Stamp(std::string("2020-01-15 ") + time), type);
  EXPECT_EQ(context.Signer->ValueAt("Signature\\Moment"), Stamp(std::string("2020-01-15 ") + row.moment));
  EXPECT_EQ(context.Signer->ValueAt("Signature\\MomentType"), row.type);
  // MomentUser is written with the moment; only its presence is checked.
  EXPECT_FALSE(context.Signer->ValueAt("Signature\\MomentUser").empty());
  const std::string moment = Stamp(std::string("2020-01-15 ") + row.moment);
  // The moment itself counts as at or after; one millisecond later does not.
  EXPECT_TRUE(MomentAtOrAfter(context, moment));
  EXPECT_FALSE(MomentAtOrAfter(context, Stamp(std::string("2020-01-15 ") + row.moment + ".001")));
}

INSTANTIATE_TEST_SUITE_P(Rows, Moments, testing::ValuesIn(kMoments), qvtest::RowName{});

// ---- Agreement with the command line --------------------------------------------------------------

// Messages of every digest and three signers, genuine and with one fault each: our signer says "OK"
// (signature and content) exactly where `openssl cms -verify -noverify` accepts.
TEST_F(SignerReport, AgreesWithOpensslOnACorpus) {
  OpensslSigner signer;
  struct TCase {
    std::string name, der;
  };
  std::vector<TCase> corpus;
  for (const char* md : {"sha1", "sha224", "sha256", "sha384", "sha512"}) {
    // The certificates above each signer (openssl refuses to add its own twice).
    for (const auto& [who, above] : {std::pair{"publisher", "chain.pem"}, std::pair{"ca", "root.pem"},
                                     std::pair{"root", ""}}) {
      // The root signs with no extra certificates.
      const std::string certs = *above ? " -certfile " + signer.Q(above) : std::string();
      // Each signer uses its own certificate and key.
      const std::string base = signer.Sign("-nodetach -md " + std::string(md) + certs, who);
      ASSERT_FALSE(base.empty());
      const std::string name = std::string(md) + "/" + who;
      corpus.push_back({name + "/genuine", base});
      corpus.push_back({name + "/content", ChangePayload(base)});
      corpus.push_back({name + "/signingTime", ChangeSigningTime(base)});
      corpus.push_back({name + "/messageDigest", ChangeMessageDigest(base)});
      corpus.push_back({name + "/signature", ChangeSignature(base)});
    }
    // One case per digest with only the fake certificate, whose key differs from the signing key.
    corpus.push_back({std::string(md) + "/wrongCertificate",
                      signer.Sign("-nodetach -md " + std::string(md) + " -nocerts -certfile " + signer.Q("fake.pem"))});
  }
  // Five digests times three signers times five variants, plus five wrong-certificate cases, make
  // 80.
  ASSERT_GE(corpus.size(), 50u);
  int accepted = 0;
  for (const TCase& c : corpus) {
    SCOPED_TRACE(c.name);
    const bool oracle = signer.Accepts(c.der);
    accepted += oracle;
    VerifyBytes(c.der);
    // Our verdict is OK only when both the signature and the content are OK.
    const bool ours = Of("Signature\\Status") == "OK" && Of("Signature\\ContentValidation") == "OK";
    EXPECT_EQ(ours, oracle) << Of("Signature\\Status") << " " << Of("Signature\\ContentValidation");
  }
  // Only the 15 genuine messages, five digests by three signers, pass openssl.
  EXPECT_EQ(accepted, 15);
}

}  // namespace

// ---- The signed-attribute table -------------------------------------------------------------------

namespace {

struct TAttributeRow {
  // Row name for gtest.
  const char* name;
  const char* notation;  // the attribute
  const char* path;      // under "SignedAttributes"
  // Expected element value; "<missing>" when no element may be written.
  const char* value;
};

// Known attributes become named elements; an unknown one, or a known one of the wrong type or with
// several values, goes under Attribute with its ID and the hex DER of its values.
const TAttributeRow kAttributes[] = {
    {"TerminalBinding", "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.1),SET[OCTETSTRING(Binary=1,Value=0A0B0C)]]",
     "KestrinTerminalBinding", "0A0B0C"},
    {"TimeLimit",
     "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.2),SET[UTCTIME(Value=\"2021-03-04 05:06:07.000 Z\")]]",
     "KestrinTimelimit", "2021-03-04 05:06:07.000 Z"},
    {"BindingOfAnotherTypeIsUnknown", "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.3.1.2.5.1),SET[INTEGER(Value=5)]]",
     "Attribute\\Content", "020105"},
    {"PolicyWithHash",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.15),SET[SEQUENCE[OID(Value=1.2.3.4),SEQUENCE[SEQUENCE["
     "OID(Value=1.3.14.3.2.26),NULL],OCTETSTRING(Binary=1,Value=ABCD)]]]]",
     "Policy\\Hash", "ABCD"},
    {"PolicyWithoutHash", "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.15),SET[SEQUENCE[OID(Value=1.2.3.5)]]]",
     "Policy\\ID", "1.2.3.5"},
    {"Commitment",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.16),SET[SEQUENCE[OID(Value=1.2.840.113549.1.9.16.6.1)]]]",
     "Commitment", "1.2.840.113549.1.9.16.6.1"},
    {"DocumentName", "SEQUENCE[OID(Value=1.3.6.1.4.1.311.88.2.1),SET[OCTETSTRING(Binary=1,Value=44006F006300)]]",
     "CapicomDocumentName", "Doc"},
    {"DocumentDescription",
     "SEQUENCE[OID(Value=1.3.6.1.4.1.311.88.2.2),SET[OCTETSTRING(Binary=1,Value=41004200)]]",
     "CapicomDocumentDescription", "AB"},
    {"SigningTool",
     "SEQUENCE[OID(Value=1.3.6.1.4.1.47213.1.1.2),SET[SEQUENCE[OID(Value=1.3.6.1.4.1.47213.1.1.2.1),CONTEXT["
     "OCTETSTRING(Binary=1,Value=4D616B6572),OCTETSTRING(Binary=1,Value=546F6F6C),OCTETSTRING(Binary=1,Value=31),"
     "OCTETSTRING(Binary=1,Value=32),OCTETSTRING(Binary=1,Value=75)],163[OID(Value=1.2.3),"
     "OCTETSTRING(Binary=1,Value=4465736372)]]]]",
     "SigningTool\\Company", "Maker"},
    {"UnknownAttribute", "SEQUENCE[OID(Value=1.2.3.4),SET[INTEGER(Value=5),NULL]]", "Attribute\\Content", "0201050500"},
    {"EmptySigningTimeWritesNothing", "SEQUENCE[OID(Value=1.2.840.113549.1.9.5),SET]", "SigningTime", "<missing>"},
    {"EmptySigningTimeIsUnknown", "SEQUENCE[OID(Value=1.2.840.113549.1.9.5),SET]", "Attribute\\ID",
     "1.2.840.113549.1.9.5"},
    {"SigningCertificateWithoutIdWritesNothing", "SEQUENCE[OID(Value=1.2.840.113549.1.9.16.2.12),SET[SEQUENCE[SEQUENCE]]]",
     "SigningCertificate", "<missing>"},
    // Of several values none is read: the attribute stands as one no reader knows.
    {"MessageDigestOfTwoValuesWritesNoDigest",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.4),SET[OCTETSTRING(Binary=1,Value=AB12),OCTETSTRING(Binary=1,Value=CD34)]]",
     "MessageDigest", "<missing>"},
    {"MessageDigestOfTwoValuesIsUnknown",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.4),SET[OCTETSTRING(Binary=1,Value=AB12),OCTETSTRING(Binary=1,Value=CD34)]]",
     "Attribute\\Content", "0402AB120402CD34"},
    {"ContentTypeOfTwoValuesWritesNoType",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.3),SET[OID(Value=1.2.840.113549.1.7.1),OID(Value=1.2.840.113549.1.7.1)]]",
     "ContentType", "<missing>"},
    {"ContentTypeOfTwoValuesIsUnknown",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.3),SET[OID(Value=1.2.840.113549.1.7.1),OID(Value=1.2.840.113549.1.7.1)]]",
     "Attribute\\ID", "1.2.840.113549.1.9.3"},
    // A message digest is an OCTET STRING of the digest's bytes; its digits as a text are not it.
    {"MessageDigestAsTextWritesNoDigest",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.4),SET[PRINTABLESTRING(Value=AB12)]]", "MessageDigest", "<missing>"},
    {"MessageDigestAsTextIsUnknown", "SEQUENCE[OID(Value=1.2.840.113549.1.9.4),SET[UTF8STRING(Value=AB12)]]",
     "Attribute\\Content", "0C0441423132"},
    {"SigningTimeOfTwoValuesWritesNoTime",
     "SEQUENCE[OID(Value=1.2.840.113549.1.9.5),SET[UTCTIME(Value=\"2021-03-04 05:06:07.000 Z\"),"
     "UTCTIME(Value=\"2021-03-04 05:06:07.000 Z\")]]",
     "SigningTime", "<missing>"},
};

class SignedAttributeTable : public cmswalk::WalkTest, public testing::WithParamInterface<TAttributeRow> {};

// The signer of Report, a new one, after it read the attribute of that notation as a signed one
// (which leaves the attribute as it was); the report's content is of type id-data and digest AB12.
void ReadAsSigned(const std::string& Notation, TXmlDoc& Report, const TXmlDoc*& Signer) {
  TXmlDoc attribute;
  ASSERT_TRUE(Asn1ReadNotation(Notation, attribute));
  // The structure test must pass, so the table tests reading alone.
  ASSERT_TRUE(CmsAttributeStructureOk(attribute));
  // The content type and hash the attribute values are compared against.
  Report.GetNode("Content\\Type")->SetValue("1.2.840.113549.1.7.1");
  Report.GetNode("Content\\Hash")->SetValue("AB12");
  CmsReportContext context;
  context.Report = &Report;
  context.Signer = Report.GetNode("Signers")->New("Signer");
  // Both words start at Unknown, so the words the table expects come from this one attribute.
  for (const char* word : {"ContentValidation", "ContentTypeValidation"})
    context.Signer->GetNode(std::string("Signature\\") + word)->SetValue("Unknown");
  const std::string before = attribute.XML();
  SignerReadSignedAttribute(context, attribute);
  // Reading must leave the attribute as it was.
  EXPECT_EQ(attribute.XML(), before);
  // Signer points into Report and lives as long as Report.
  Signer = context.Signer;
}

TEST_P(SignedAttributeTable, Element) {
  const TAttributeRow& row = GetParam();
  TXmlDoc report("SignedDataReport");
  const TXmlDoc* signer = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadAsSigned(row.notation, report, signer));
  const TXmlDoc* e = signer->Lookup(std::string("SignedAttributes\\") + row.path);
  // An absent element compares as "<missing>".
  EXPECT_EQ(e ? e->Value() : "<missing>", row.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedAttributeTable, testing::ValuesIn(kAttributes), qvtest::RowName{});

// ---- One value each ------------------------------------------------------------------------------

// The attribute of that OID with these values, in notation.
std::string AttributeOf(const char* Oid, std::initializer_list<const char*> Values) {
  // Values are joined by commas: AttributeOf(kDigestOid, {kDigest}) gives
  // "SEQUENCE[OID(Value=1.2.840.113549.1.9.4),SET[OCTETSTRING(Binary=1,Value=AB12)]]", and no
  // values give a bare "SET".
  std::string set;
  for (const char* v : Values) set += (set.empty() ? "" : ",") + std::string(v);
  return "SEQUENCE[OID(Value=" + std::string(Oid) + "),SET" + (set.empty() ? "" : "[" + set + "]") + "]";
}

const char kTypeOid[] = "1.2.840.113549.1.9.3";
const char kDigestOid[] = "1.2.840.113549.1.9.4";
const char kTimeOid[] = "1.2.840.113549.1.9.5";
const char kData[] = "OID(Value=1.2.840.113549.1.7.1)";
const char kSignedData[] = "OID(Value=1.2.840.113549.1.7.2)";
const char kDigest[] = "OCTETSTRING(Binary=1,Value=AB12)";
const char kOtherDigest[] = "OCTETSTRING(Binary=1,Value=CD34)";
const char kTime[] = "UTCTIME(Value=\"2021-03-04 05:06:07.000 Z\")";
const char kEarlierTime[] = "UTCTIME(Value=\"2020-03-04 05:06:07.000 Z\")";

struct TValuesRow {
  // Row name for gtest.
  const char* name;
  std::string attribute;  // the report's content is of type id-data and digest AB12
  const char* path;       // under "Signature"
  // Expected value; an empty string where no moment may be set.
  const char* value;
};

// A digest must be one octet string equal to AB12, and the type one OID equal to the content type;
// its digits as octets or as text fail.
const TValuesRow kValueRows[] = {
    {"DigestOfOneValue", AttributeOf(kDigestOid, {kDigest}), "ContentValidation", "OK"},
    {"DigestOfItsValueTwice", AttributeOf(kDigestOid, {kDigest, kDigest}), "ContentValidation", "Failed"},
    {"DigestOfItsValueAndAnother", AttributeOf(kDigestOid, {kDigest, kOtherDigest}), "ContentValidation", "Failed"},
    {"DigestOfNoValue", AttributeOf(kDigestOid, {}), "ContentValidation", "Failed"},
    {"DigestAsPrintableText", AttributeOf(kDigestOid, {"PRINTABLESTRING(Value=AB12)"}), "ContentValidation", "Failed"},
    {"DigestAsOctetsOfItsDigits", AttributeOf(kDigestOid, {"OCTETSTRING(Binary=1,Value=41423132)"}),
     "ContentValidation", "Failed"},
    {"TypeOfOneValue", AttributeOf(kTypeOid, {kData}), "ContentTypeValidation", "OK"},
    {"TypeOfItsValueTwice", AttributeOf(kTypeOid, {kData, kData}), "ContentTypeValidation", "Failed"},
    {"TypeOfItsValueAndAnother", AttributeOf(kTypeOid, {kData, kSignedData}), "ContentTypeValidation", "Failed"},
    {"TypeOfNoValue", AttributeOf(kTypeOid, {}), "ContentTypeValidation", "Failed"},
    {"TimeOfOneValue", AttributeOf(kTimeOid, {kTime}), "Moment", "2021-03-04 05:06:07.000 Z"},
    {"TimeOfItsValueTwice", AttributeOf(kTimeOid, {kTime, kTime}), "Moment", ""},
    {"TimeOfItsValueAndAnEarlierOne", AttributeOf(kTimeOid, {kTime, kEarlierTime}), "Moment", ""},
};

class OneValueEach : public cmswalk::WalkTest, public testing::WithParamInterface<TValuesRow> {};

// The content type, message digest and signing time are read from exactly one value; of several,
// none counts and the content checks fail.
TEST_P(OneValueEach, Word) {
  const TValuesRow& row = GetParam();
  TXmlDoc report("SignedDataReport");
  const TXmlDoc* signer = nullptr;
  ASSERT_NO_FATAL_FAILURE(ReadAsSigned(row.attribute, report, signer));
  // Reads the row's word under Signature of the new signer.
  EXPECT_EQ(signer->ValueAt(std::string("Signature\\") + row.path), row.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, OneValueEach, testing::ValuesIn(kValueRows), qvtest::RowName{});


// The SigningTool row's notation read without the structure test, checking all eight fields and
// their order.
TEST(SigningTool, EveryField) {
  const TAttributeRow* row = nullptr;
  for (const TAttributeRow& r : kAttributes)
    if (std::string(r.name) == "SigningTool") row = &r;
  ASSERT_NE(row, nullptr);
  TXmlDoc attribute, report("SignedDataReport");
  ASSERT_TRUE(Asn1ReadNotation(row->notation, attribute));
  CmsReportContext context;
  context.Report = &report;
  context.Signer = report.GetNode("Signers")->New("Signer");
  SignerReadSignedAttribute(context, attribute);
  EXPECT_EQ(cmswalk::ChildNames(context.Signer->Lookup("SignedAttributes\\SigningTool")),
            "ID,Company,Product,Version,Revision,URL,Method,Description");
  const TXmlDoc& tool = *context.Signer->Lookup("SignedAttributes\\SigningTool");
  EXPECT_EQ(tool.ValueAt("ID"), "1.3.6.1.4.1.47213.1.1.2.1");
  EXPECT_EQ(tool.ValueAt("Product"), "Tool");
  EXPECT_EQ(tool.ValueAt("URL"), "u");
  EXPECT_EQ(tool.ValueAt("Method"), "1.2.3");
  EXPECT_EQ(tool.ValueAt("Description"), "Descr");
}

}  // namespace

// Signed files of the signed folder: one table over the test PKI, each row one change to a genuine
// trust list made by tools/make-test-signed.py, loaded and judged as the trust decision does; the
// listing, hostile bytes and the accepted-payload cache; a table of chains beside the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalSecrets.h"
#include "crypto/UnitCmsContext.h"
#include "engine/UnitLocalTrust.h"
#include "tests/engine/SignedTestSupport.h"
#include "tests/support/MadeCertificates.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using signedtest::Pki;

using signedtest::kA;
using signedtest::kB;
const std::string kBindingOid = "1.3.6.1.4.1.47213.3.1.2.5.1";
const std::string kTimelimitOid = "1.3.6.1.4.1.47213.3.1.2.5.2";

std::string Signer(const std::string& Cert, const std::string& Key, const std::string& Chain) {
  return "--signer " + Pki(Cert + ".cer") + " " + Pki(Key + ".key") + " --certs " + Chain;
}

std::string HexText(const std::string& Text) {
  std::string out;
  for (unsigned char c : Text) {
    static const char* d = "0123456789ABCDEF";
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

struct TRow {
  const char* name;
  std::string args;       // builder arguments; {FP}, {fp} stand for the fingerprint, upper / lower case
  bool ownSigner;         // the row names its signer (else the genuine publisher chain)
  bool envelope;          // needs the enrolled terminal (and IDEA)
  bool loads;
  bool accepted;
};

const std::string kGenuine = "--digests " + kA + "," + kB;
// DER of the OID of signed data and of the UTCTime 2024-01-01 00:00:00.
const std::string kSignedDataOidDer = "06092A864886F70D010702";
const std::string kUtcTime2024Der = "170D3234303130313030303030305A";
const std::string kOtherPayloadHex = "30160414" + kB;

// A time-stamp token on every signer, made by the authority of that name of the test PKI at Time.
std::string Stamp(const std::string& Authority, const std::string& Time) {
  return " --tsa " + Pki(Authority + ".cer") + " " + Pki(Authority + ".key") + " " + Time;
}
const std::string kExpired =
    kGenuine + " " + Signer("publisher-expired", "publisher-expired", signedtest::Chain({"publisher-expired", "ca", "root"}));

const TRow kLoadRows[] = {
    {"GenuineDer", kGenuine, false, false, true, true},
    {"GenuinePem", kGenuine + " --pem", false, false, true, true},
    {"DigestsAsTexts", "--texts " + kA + "," + kB, false, false, true, true},
    {"SignedAsTrustList", kGenuine + " --signed-type 1.3.6.1.4.1.47213.3.1.2.4.1.1", false, false, true, true},
    {"Binding", kGenuine + " --binding {FP}", false, false, true, true},
    {"TimeLimitNowPlusOneSecond", kGenuine + " --timelimit 250601000001Z", false, false, true, true},
    {"BindingAndTimeLimit", kGenuine + " --binding {FP} --timelimit 300101000000Z", false, false, true, true},
    {"EnvelopeForThisTerminal", kGenuine + " --envelope-for " + Pki("terminal.cer"), false, true, true, true},
    // Kind and envelope.
    {"WrongKind", kGenuine + " --kind 1.3.6.1.4.1.47213.3.1.2.4.1.2", false, false, false, false},
    {"EnvelopeForAnotherTerminal", kGenuine + " --envelope-for " + Pki("people.cer"), false, true, false, false},
    {"EnvelopeOfAnotherKind", kGenuine + " --kind 1.3.6.1.4.1.47213.3.1.2.4.1.2 --envelope-for " + Pki("terminal.cer"),
     false, true, false, false},
    {"RelabelledEntitlementList", kGenuine + " --signed-type 1.3.6.1.4.1.47213.3.1.2.4.1.2", false, false, true, false},
    {"RelabelledEnvelope", kGenuine + " --signed-type 1.3.6.1.4.1.47213.3.1.2.4.1.3", false, false, true, false},
    // Which children of a list name programs: the trust tests' table of lists.
    // The signed bytes are the payload's DER: the same elements in another encoding are not them.
    {"PayloadLengthInLongForm", "--payload-hex 30812A0414" + kA + "0414" + kB + " --digest-of-hex 302A0414" + kA + "0414" + kB,
     false, false, true, false},
    {"PayloadOfIndefiniteLength", "--payload-hex 30800414" + kA + "0414" + kB + "0000 --digest-of-hex 302A0414" + kA + "0414" + kB,
     false, false, true, false},
    {"PayloadEntryCutInTwo", "--payload-hex 302E2414040A" + kA.substr(0, 20) + "040A" + kA.substr(20) + "0414" + kB +
         " --digest-of-hex 302A0414" + kA + "0414" + kB,
     false, false, true, false},
    // Signature and digest.
    {"PayloadChanged", kGenuine + " --digest-of-hex " + kOtherPayloadHex, false, false, true, false},
    {"SignatureGarbage", kGenuine + " --signature DEADBEEF", true, false, true, false},
    // Chains and signers.
    {"ChainOfTwo", kGenuine + " " + Signer("publisher-direct", "publisher", signedtest::Chain({"publisher-direct", "root"})),
     true, false, true, false},
    {"ChainOfFour",
     kGenuine + " " + Signer("publisher-deep", "publisher", signedtest::Chain({"publisher-deep", "ca-lower", "ca-upper", "root"})),
     true, false, true, false},
    // An intermediate of the right type that may not issue certificates (openssl verify refuses both).
    {"IntermediateNotMarkedACa",
     kGenuine + " " + Signer("publisher-noflag", "publisher", signedtest::Chain({"publisher-noflag", "ca-noflag", "root"})),
     true, false, true, false},
    {"IntermediateWithoutCertificateSigning",
     kGenuine + " " + Signer("publisher-nocertsign", "publisher",
                             signedtest::Chain({"publisher-nocertsign", "ca-nocertsign", "root"})),
     true, false, true, false},
    {"RootOfTheOtherHierarchy",
     kGenuine + " " + Signer("other-publisher", "publisher", signedtest::Chain({"other-publisher", "other-ca", "other-root"})),
     true, false, true, false},
    {"TerminalAsSigner", kGenuine + " " + Signer("terminal", "terminal", signedtest::Chain({"terminal", "ca", "root"})), true,
     false, true, false},
    {"RevokedPublisher",
     kGenuine + " " + Signer("publisher-revoked", "publisher-revoked", signedtest::Chain({"publisher-revoked", "ca", "root"})) +
         " --crls " + Pki("ca-publishers.crl"),
     true, false, true, false},
    // Without its revocation list the terminal cannot know (offline terminals keep working).
    {"RevokedPublisherWithoutTheList",
     kGenuine + " " + Signer("publisher-revoked", "publisher-revoked", signedtest::Chain({"publisher-revoked", "ca", "root"})),
     true, false, true, true},
    {"PublisherWithTheCurrentList", kGenuine + " --crls " + Pki("ca-publishers.crl"), false, false, true, true},
    // The signing moment must lie within the publisher's validity; without one it lies nowhere.
    {"SignedBeforeThePublisherWasValid", kGenuine + " --signing-time 191231000000Z", false, false, true, false},
    {"NoSigningTime", kGenuine + " --signing-time none", false, false, true, false},
    {"ExpiredPublisher",
     kGenuine + " " + Signer("publisher-expired", "publisher-expired", signedtest::Chain({"publisher-expired", "ca", "root"})),
     true, false, true, false},
    {"ForgedSecondSigner",
     kGenuine + " --signer " + Pki("forged-root.cer") + " " + Pki("forged-root.key") + " " +
         Signer("forged-publisher", "forged-publisher",
                signedtest::Chain({"forged-root-2", "root", "forged-ca", "forged-publisher"})),
     true, false, true, false},
    {"ForgedCertificateBundleToken",
     kGenuine + " " + Signer("forged-publisher", "forged-publisher", signedtest::Chain({"forged-root-2", "forged-ca", "forged-publisher"})) +
         " --token-certs " + Pki("root.cer"),
     true, false, true, false},
    {"ForgedSignerBeforeTheGenuine",
     kGenuine + " --signer " + Pki("forged-publisher.cer") + " " + Pki("forged-publisher.key") + " " +
         Signer("publisher", "publisher", signedtest::Chain({"publisher", "ca", "root", "forged-publisher"})),
     true, false, true, true},
    {"GenuineSignerBeforeAForgedOne",
     kGenuine + " --signer " + Pki("publisher.cer") + " " + Pki("publisher.key") + " " +
         Signer("forged-publisher", "forged-publisher", signedtest::Chain({"publisher", "ca", "root", "forged-publisher"})),
     true, false, true, false},
    // The forger's publisher has the genuine one's issuer and serial under another key.
    {"ShadowingCertificateBeforeTheSigner",
     kGenuine + " --certs " + signedtest::Chain({"forged-publisher", "publisher", "ca", "root"}), false, false, true, false},
    {"ForgedSignerWithTheGenuineChain",
     kGenuine + " " + Signer("forged-publisher", "forged-publisher", signedtest::Chain({"forged-publisher", "ca", "root"})),
     true, false, true, false},
    // Revocation lists: the newest one that verifies decides.
    {"RevokedPublisherWithAnOlderCleanListFirst",
     kGenuine + " " + Signer("publisher-revoked", "publisher-revoked", signedtest::Chain({"publisher-revoked", "ca", "root"})) +
         " --crls " + Pki("ca-empty.crl") + "," + Pki("ca-publishers.crl"),
     true, false, true, false},
    {"RevokedPublisherWithAForgedNewerCleanList",
     kGenuine + " " + Signer("publisher-revoked", "publisher-revoked", signedtest::Chain({"publisher-revoked", "ca", "root"})) +
         " --crls " + Pki("forged-ca-clean.crl") + "," + Pki("ca-publishers.crl"),
     true, false, true, false},
    // Time-stamp tokens: a token's moment stands in for the signing time only when an authority of
    // the pinned root made it over this signature.
    // (The expired publisher stamped or signed in its time: the table of chains below.)
    {"ExpiredPublisherStampedByAForgedAuthority", kExpired + Stamp("forged-tsa", "20200601000000Z"), true, false, true,
     false},
    {"ExpiredPublisherStampedByTheTerminal", kExpired + Stamp("terminal", "20200601000000Z"), true, false, true, false},
    {"ExpiredPublisherStampedByARevokedAuthority",
     kExpired + Stamp("tsa-revoked", "20200601000000Z") + " --crls " + Pki("ca-tsa-revoked.crl"), true, false, true, false},
    {"ExpiredPublisherStampedOverOtherData", kExpired + Stamp("tsa", "20200601000000Z") + " --tsa-imprint-of 00", true,
     false, true, false},
    {"ExpiredPublisherStampedAfterItsEnd", kExpired + " --signing-time 200601000000Z" + Stamp("tsa", "20210601000000Z"),
     true, false, true, false},
    // The authority was not valid at that genTime either: no token, so the signing time stands.
    {"StampedBeforeThePublisherWasValid", kGenuine + Stamp("tsa", "20191231000000Z"), false, false, true, true},
    {"StampedByAForgedAuthorityBeforeThePublisherWasValid", kGenuine + Stamp("forged-tsa", "20191231000000Z"), false, false,
     true, true},
    // Algorithms: the payload's SHA-1 signed under RSA PKCS #1 v1.5 with SHA-1, nothing else.
    {"NoSignedAttributes", kGenuine + " --no-attributes", false, false, true, false},
    {"SignerDigestMd5", kGenuine + " --digest-alg md5", false, false, true, false},
    {"SignerDigestSha256", kGenuine + " --digest-alg sha256", false, false, true, false},
    {"SignerDigestUnknown", kGenuine + " --digest-alg 1.2.3.4", false, false, true, false},
    {"SignatureSha1WithRsa", kGenuine + " --signature-alg 1.2.840.113549.1.1.5", false, false, true, false},
    {"SignatureRsaPss", kGenuine + " --signature-alg 1.2.840.113549.1.1.10", false, false, true, false},
    {"SignatureEcdsa", kGenuine + " --signature-alg 1.2.840.10045.4.1", false, false, true, false},
    {"MessageDigestTwice", kGenuine + " --twice message-digest", false, false, true, false},
    {"ContentTypeTwice", kGenuine + " --twice content-type", false, false, true, false},
    {"SigningTimeTwice", kGenuine + " --twice signing-time", false, false, true, false},
    // Each of these holds exactly one value: with its own value first, another one or its own again
    // after it, or none, the signer vouches for nothing.
    {"MessageDigestOfItsValueTwice", kGenuine + " --values message-digest:own,own", false, false, true, false},
    {"MessageDigestOfItsValueAndAnother", kGenuine + " --values message-digest:own,0414" + kB, false, false, true,
     false},
    {"ContentTypeOfItsValueTwice", kGenuine + " --values content-type:own,own", false, false, true, false},
    {"ContentTypeOfItsValueAndAnother", kGenuine + " --values content-type:own," + kSignedDataOidDer, false, false,
     true, false},
    {"ContentTypeWithoutValue", kGenuine + " --values content-type:", false, false, true, false},
    {"SigningTimeOfItsValueTwice", kGenuine + " --values signing-time:own,own", false, false, true, false},
    {"SigningTimeOfItsValueAndAnother", kGenuine + " --values signing-time:own," + kUtcTime2024Der, false, false,
     true, false},
    // A token's moment would stand in for the signing time; the signing time still holds one value.
    {"SigningTimeOfTwoValuesStamped", kGenuine + " --values signing-time:own,own" + Stamp("tsa", "20250501000000Z"),
     false, false, true, false},
    {"SigningTimeWithoutValue", kGenuine + " --values signing-time:", false, false, true, false},
    // Signed attributes always hold the content type and the message digest, this one as an OCTET
    // STRING of the digest's bytes.
    {"NoContentType", kGenuine + " --omit content-type", false, false, true, false},
    {"NoContentTypeSignedAsTrustList", kGenuine + " --omit content-type --signed-type 1.3.6.1.4.1.47213.3.1.2.4.1.1", false,
     false, true, false},
    {"NoMessageDigest", kGenuine + " --omit message-digest", false, false, true, false},
    {"MessageDigestAsPrintableText", kGenuine + " --digest-as printable", false, false, true, false},
    {"MessageDigestAsUtf8Text", kGenuine + " --digest-as utf8", false, false, true, false},
    {"MessageDigestAsIa5Text", kGenuine + " --digest-as ia5", false, false, true, false},
    {"SigningTimeWithoutValueStamped", kGenuine + " --values signing-time:" + Stamp("tsa", "20250501000000Z"), false,
     false, true, false},
    {"SigningTimeStamped", kGenuine + Stamp("tsa", "20250501000000Z"), false, false, true, true},
    // The encapsulated type is not signed; the signed ContentType is what names the kind.
    {"EncapsulatedTypeOtherThanTheSigned", kGenuine + " --encap-type 1.2.840.113549.1.7.2", false, false, true, true},
    // Content carried in the message is not what the file trusts: the signed digest of the payload is.
    {"AttachedOtherContent", kGenuine + " --attach 0500", false, false, true, true},
    // Bytes after the message are not read (as the openssl command line does not read them).
    {"TrailingBytesAfterTheMessage", kGenuine + " --cms-trailing 0000", false, false, true, true},
    // Binding and time limit.
    {"BindingForeign", kGenuine + " --binding 00112233445566778899AABBCCDDEEFF00112233", false, false, true, false},
    {"BindingEmpty", kGenuine + " --binding ''", false, false, true, false},
    {"BindingLowerCaseText", kGenuine + " --attribute " + kBindingOid + ":0C28{fp}", false, false, true, false},
    {"BindingAsTextBytes", kGenuine + " --binding {FPTEXT}", false, false, true, false},
    {"BindingTwice", kGenuine + " --binding {FP} --attribute " + kBindingOid + ":0414{FP}", false, false, true, false},
    {"TimeLimitPast", kGenuine + " --timelimit 250531235959Z", false, false, true, false},
    {"TimeLimitEqualToNow", kGenuine + " --timelimit 250601000000Z", false, false, true, false},
    {"TimeLimitAsInteger", kGenuine + " --attribute " + kTimelimitOid + ":020105", false, false, true, false},
};

class SignedFile : public signedtest::SignedDrive, public testing::WithParamInterface<TRow> {
protected:
  std::string Substitute(std::string Args) {
    const std::string fp = Fingerprint();
    std::string lower = fp;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{FPTEXT}", HexText(fp)}, {"{FP}", fp},
                                     {"{fp}", HexText(lower)}})
      for (size_t at; (at = Args.find(key)) != std::string::npos;) Args.replace(at, key.size(), value);
    return Args;
  }
};

TEST_P(SignedFile, LoadsAndIsJudged) {
  const TRow& row = GetParam();
  if (row.envelope) {
    if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "Python's cryptography has no IDEA here";
    Enrol();
  }
  const std::string D = Sign("row.THC", Substitute(row.args), !row.ownSigner);
  ASSERT_FALSE(D.empty());
  TXmlDoc doc;
  const std::string path = SignedPath("row.THC");
  ASSERT_EQ(LoadSignedFile(path, kTrustListType, doc), row.loads);
  if (!row.loads) {
    // Refused before any signature work: the verifier never wrote its repository.
    EXPECT_FALSE(fs::exists(RepositoryFolder()));
    EXPECT_FALSE(TrustDigest(kA));
    return;
  }
  EXPECT_EQ(doc.PropValue("FileName"), path);
  EXPECT_EQ(GetContentType(doc), kTrustListType);
  EXPECT_EQ(doc.PropValue("Encrypted"), row.envelope ? "1" : "");
  EXPECT_EQ(VerifySignedFile(doc), row.accepted);
  EXPECT_EQ(IsAcceptedPayload(kTrustListType, D), row.accepted);
  // The payload of an accepted file is no trusted program by that alone.
  EXPECT_FALSE(IsTrusted(D));
  // The scan of the trust decision agrees.
  ClearTrusted();
  EXPECT_EQ(TrustDigest(kA), row.accepted);
  EXPECT_EQ(IsTrusted(kB), row.accepted);
}

INSTANTIATE_TEST_SUITE_P(Rows, SignedFile, testing::ValuesIn(kLoadRows), qvtest::RowName{});

class SignedFiles : public signedtest::SignedDrive {
protected:
  void Write(const std::string& Name, const std::string& Bytes) {
    fs::create_directories(SignedFolder());
    qvtest::WriteFileBytes(SignedFolder() / Name, Bytes);
  }
  std::string Bytes(const std::string& Name) { return qvtest::ReadFileBytes(SignedFolder() / Name); }
  void AgreeWithTheCommandLine(std::span<const std::pair<std::string, bool>> Cases);
};

// Each case's file judged by the command line (the SignedData with the payload as detached content;
// -noverify: its chain rules are not this system's) and by the engine, which must agree.
void SignedFiles::AgreeWithTheCommandLine(std::span<const std::pair<std::string, bool>> Cases) {
  for (const auto& [args, accepted] : Cases) {
    SCOPED_TRACE(args);
    Sign("o.THC", kGenuine + args);
    TXmlDoc doc;
    ASSERT_TRUE(LoadSignedFile(SignedPath("o.THC"), kTrustListType, doc));
    EXPECT_EQ(OpensslCmsVerify(doc, "-noverify").exitCode == 0, accepted) << "openssl";
    ClearTrusted();  // the payload is the same in every case
    EXPECT_EQ(VerifySignedFile(doc), accepted) << "engine";
  }
}

// The command line takes the genuine file and refuses each of these signed attributes, which must
// stand once with one value; so does the engine.
TEST_F(SignedFiles, TheCommandLineRefusesWhatDoesNotStandOnceWithOneValue) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" --values message-digest:own,own", false},
      {" --values message-digest:own,0414" + kB, false},
      {" --values content-type:own,own", false},
      {" --values content-type:own," + kSignedDataOidDer, false},
      {" --values content-type:", false},
      {" --values signing-time:own,own", false},
      {" --values signing-time:own," + kUtcTime2024Der, false},
      {" --values signing-time:", false},
      {" --twice signing-time", false},
  };
  AgreeWithTheCommandLine(cases);
}

// Signed attributes must hold the content type, and the message digest as an OCTET STRING of the
// digest's bytes: the same digits as a text are refused by both.
TEST_F(SignedFiles, TheCommandLineRefusesASignerWithoutContentTypeOrWithADigestThatIsNoOctetString) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {" --omit content-type", false},
      {" --omit message-digest", false},
      {" --digest-as printable", false},
      {" --digest-as utf8", false},
      {" --digest-as ia5", false},
  };
  AgreeWithTheCommandLine(cases);
}

TEST_F(SignedFiles, ListingTakesTheMaskInTheFolderOrder) {
  EXPECT_EQ(ListSignedFiles("*.THC"), "") << "no signed folder";
  for (const char* name : {"b.THC", "A.thc", "c.TED", "d.THC.bak", "x,y.THC"}) Write(name, "x");
  fs::create_directories(SignedFolder() / "folder.THC");
  const std::string folder = ExpandPathMacros(kSignedFolder);
  EXPECT_EQ(folder, "C:\\ProgramData\\Quorvane\\Kestrin\\");
  EXPECT_EQ(ListSignedFiles("*.THC"), folder + "A.thc," + folder + "b.THC");
  EXPECT_EQ(ListSignedFiles("*.TED"), folder + "c.TED");
  // Another folder, normalised and never created.
  EXPECT_EQ(ListSignedFiles("*.*", "C:\none"), "");
  EXPECT_FALSE(fs::exists(Host("C:\none")));
  std::string list = "first";
  ListFilePaths(list, std::string(kSignedFolder).substr(0, std::string(kSignedFolder).size() - 1), "c.*");
  EXPECT_EQ(list, "first," + folder + "c.TED");
  // A folder whose path holds a comma still lists one by one.
  fs::create_directories(Host("C:\\a,b"));
  qvtest::WriteFileBytes(Host("C:\\a,b\\l.THC"), "x");
  EXPECT_EQ(SignedFilePaths("*.THC", "C:\\a,b"), std::vector<std::string>{"C:\\a,b\\l.THC"});
}

TEST_F(SignedFiles, AcceptedPayloadStaysAcceptedForTheProcessAndIsJudgedAfreshAtRestart) {
  const std::string D = Sign("l.THC", "--digests " + kA);
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  ASSERT_TRUE(VerifySignedFile(doc));
  // The same payload under a garbage signature: accepted from the set, without a new verification.
  fs::remove_all(RepositoryFolder());
  Sign("l.THC", "--digests " + kA + " --signature DEADBEEF", false);
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  EXPECT_TRUE(VerifySignedFile(doc));
  EXPECT_FALSE(fs::exists(RepositoryFolder()));
  // As another kind it is judged afresh.
  Sign("l.TED", "--digests " + kA + " --kind " + std::string(kEntitlementListType) + " --signature DEADBEEF", false);
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.TED"), kEntitlementListType, doc));
  EXPECT_FALSE(VerifySignedFile(doc));
  // A new process knows nothing.
  ClearTrusted();
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  EXPECT_FALSE(VerifySignedFile(doc));
  EXPECT_FALSE(IsAcceptedPayload(kTrustListType, D));
}

// A revocation list that an earlier message carried is kept, so a later file of the revoked
// publisher that leaves it out is refused all the same; a forged list cannot displace it.
TEST_F(SignedFiles, RevocationListOfAnEarlierMessageStillRevokes) {
  const std::string revoked = Signer("publisher-revoked", "publisher-revoked",
                                     signedtest::Chain({"publisher-revoked", "ca", "root"}));
  Sign("a.THC", "--digests " + kA + " --crls " + Pki("ca-publishers.crl"));
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("a.THC"), kTrustListType, doc));
  ASSERT_TRUE(VerifySignedFile(doc));
  Sign("b.THC", "--digests " + kB + " --crls " + Pki("forged-ca-clean.crl"), true);
  ASSERT_TRUE(LoadSignedFile(SignedPath("b.THC"), kTrustListType, doc));
  ASSERT_TRUE(VerifySignedFile(doc));
  for (const std::string& crls : {std::string(), " --crls " + Pki("forged-ca-clean.crl")}) {
    SCOPED_TRACE(crls);
    Sign("r.THC", "--digests " + kB + "," + kA + " " + revoked + crls, false);
    ASSERT_TRUE(LoadSignedFile(SignedPath("r.THC"), kTrustListType, doc));
    EXPECT_FALSE(VerifySignedFile(doc));
  }
}

TEST_F(SignedFiles, DataFilesAreAcceptedWithAnyPayload) {
  // A data file's payload is no list of digests; the kind it was loaded as is what counts.
  const std::string payload = "300C06082B0601040182F06D0500";
  const std::string type = "1.3.6.1.4.1.47213.3.1.2.4.1.101";
  Sign("e.dat", "--kind " + type + " --payload-hex " + payload + " --signed-type " + type);
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("e.dat"), type, doc));
  EXPECT_EQ(GetPayload(doc)->Asn1(), payload);
  std::string limit = "old";
  EXPECT_TRUE(VerifySignedFile(doc, limit));
  EXPECT_EQ(limit, "");
  EXPECT_FALSE(LoadSignedFile(SignedPath("e.dat"), kTrustListType, doc));
}

TEST_F(SignedFiles, TimeLimitIsGivenWithTheAcceptanceAndEndsIt) {
  const std::string D = Sign("l.THC", "--digests " + kA + " --timelimit 250601000010Z");
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  std::string limit;
  ASSERT_TRUE(VerifySignedFile(doc, limit));
  EXPECT_EQ(limit, "2025-05-31 21:00:10.000 Z+180");
  EXPECT_TRUE(IsAcceptedPayload(kTrustListType, D));
  platform::FixClock(signedtest::kJun2025 + 10000);
  EXPECT_FALSE(IsAcceptedPayload(kTrustListType, D));
  EXPECT_FALSE(VerifySignedFile(doc, limit));
  EXPECT_EQ(limit, "");
}

TEST_F(SignedFiles, LastSignerIsTheOneJudged) {
  const std::string terminal = "--signer " + Pki("terminal.cer") + " " + Pki("terminal.key");
  const std::string publisher = "--signer " + Pki("publisher.cer") + " " + Pki("publisher.key");
  const std::string certs = " --certs " + signedtest::Chain({"publisher", "terminal", "ca", "root"});
  TXmlDoc doc;
  Sign("l.THC", "--digests " + kA + " " + publisher + " " + terminal + certs, false);
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  EXPECT_FALSE(VerifySignedFile(doc));
  Sign("l.THC", "--digests " + kA + " " + terminal + " " + publisher + certs, false);
  ASSERT_TRUE(LoadSignedFile(SignedPath("l.THC"), kTrustListType, doc));
  EXPECT_TRUE(VerifySignedFile(doc));
}

TEST_F(SignedFiles, HostileBytesAreRefusedAndTheScanGoesOn) {
  Sign("z.THC", "--digests " + kA);
  const std::string genuine = Bytes("z.THC");
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += std::string("\x30\x80", 2);
  std::string huge = genuine;
  huge[1] = static_cast<char>(0x84);
  huge.insert(2, "\x7F\xFF\xFF\xFF", 4);
  const std::pair<const char*, std::string> files[] = {
      {"a-deep.THC", deep},
      {"b-truncated.THC", genuine.substr(0, genuine.size() / 2)},
      {"c-huge-length.THC", huge},
      {"e-empty.THC", ""},
      {"f-pem-garbage.THC", "-----BEGIN SIGNED FILE-----\n!!!!\n-----END SIGNED FILE-----\n"},
      {"g-not-a-sequence.THC", std::string("\x04\x02\x01\x02", 4)},
  };
  for (const auto& [name, bytes] : files) {
    Write(name, bytes);
    TXmlDoc doc;
    if (LoadSignedFile(SignedPath(name), kTrustListType, doc)) {
      EXPECT_FALSE(VerifySignedFile(doc)) << name;
    }
  }
  // Every broken file is passed over and the genuine one, listed last, is read.
  EXPECT_TRUE(TrustDigest(kA));
}

TEST_F(SignedFiles, FilesLargerThanSixteenMebibytesAreNotRead) {
  Sign("z.THC", "--digests " + kA);
  // The genuine file followed by bytes up to one past the bound: still one element in front.
  std::string big = Bytes("z.THC");
  Write("big.THC", big);
  fs::resize_file(SignedFolder() / "big.THC", kMaxSignedFileSize + 1);
  TXmlDoc doc;
  EXPECT_FALSE(LoadSignedFile(SignedPath("big.THC"), kTrustListType, doc));
  fs::resize_file(SignedFolder() / "big.THC", kMaxSignedFileSize);
  EXPECT_TRUE(LoadSignedFile(SignedPath("big.THC"), kTrustListType, doc));
  fs::remove(SignedFolder() / "big.THC");
  EXPECT_TRUE(TrustDigest(kA));
}

TEST_F(SignedFiles, EnvelopeWhoseKeyFileDoesNotLoadIsSkipped) {
  if (!qvtest::PythonHasIdea()) GTEST_SKIP() << "Python's cryptography has no IDEA here";
  Enrol();
  Sign("a.THC", "--digests " + kA + " --envelope-for " + Pki("terminal.cer"));
  Sign("b.THC", "--digests " + kA);
  std::string id;
  ASSERT_TRUE(ReadTerminalId(id));
  // A key file that deciphers to a text no RSA key reads from.
  ASSERT_TRUE(WriteSecretFile(id, kTerminalKeyFile, "bm90IGEga2V5", etBase64));
  TXmlDoc doc;
  EXPECT_FALSE(LoadSignedFile(SignedPath("a.THC"), kTrustListType, doc));
  EXPECT_TRUE(TrustDigest(kA));
}

// ---- Chain rules a strict verifier keeps, beside the command line ------------------------------
// Trust lists whose chains break a rule of RFC 5280, rest on a signing time, or carry decoys beside
// the genuine chain, judged beside `openssl cms -verify -x509_strict` at the same moment. Their
// certificates are made by tools/make-test-cert.py from the test PKI's keys.

struct TChainRow {
  const char* name;
  std::string args;     // builder arguments: {P} the test PKI's folder, {M} the made certificates'
  bool accepted;        // by the engine
  const char* openssl;  // what `openssl cms -verify -x509_strict` says
};

// The publisher's key signs under each certificate of its name, the genuine chain otherwise.
std::string Publisher(const std::string& Cert, const std::string& Chain) {
  return "--signer " + Cert + " {P}/publisher.key --certs " + Chain;
}
const std::string kChain = "{P}/ca.cer,{P}/root.cer";
std::string Made(const std::string& Name) { return Publisher("{M}/" + Name + ".cer", "{M}/" + Name + ".cer," + kChain); }
std::string UnderCa(const std::string& Ca) {
  return Publisher("{P}/publisher.cer", "{P}/publisher.cer,{M}/" + Ca + ".cer,{P}/root.cer");
}
std::string WithCerts(const std::string& Certs) { return Publisher("{P}/publisher.cer", Certs); }
std::string MadeStamp(const std::string& Time) { return " --tsa {P}/tsa.cer {P}/tsa.key " + Time; }
const std::string kMadeExpired = "--signer {P}/publisher-expired.cer {P}/publisher-expired.key --certs "
                             "{P}/publisher-expired.cer," + kChain;
const char* const kOk = "Verification successful";

const TChainRow kChainRows[] = {
    {"Genuine", WithCerts("{P}/publisher.cer," + kChain), true, kOk},
    // The signing time is the signer's word: it carries no certificate past its validity, and lies
    // no more than a day ahead (the command line does not read it); a token's time does stand.
    {"ExpiredPublisherSignedInItsTime", kMadeExpired + " --signing-time 200601000000Z", false, "certificate has expired"},
    {"ExpiredPublisherStampedInItsTime", kMadeExpired + " --signing-time 200601000000Z" + MadeStamp("20200601000000Z"), true,
     "certificate has expired"},
    {"ExpiredIntermediateSignedInItsTime", UnderCa("ca-short") + " --signing-time 240601000000Z", false,
     "certificate has expired"},
    {"ExpiredIntermediateStampedInItsTime", UnderCa("ca-short") + " --signing-time 240601000000Z" + MadeStamp("20240601000000Z"),
     true, "certificate has expired"},
    {"NotYetValidPublisherSignedAhead", Made("pub-future") + " --signing-time 250621000000Z", false,
     "certificate is not yet valid"},
    {"SigningTimeTwentyDaysAhead", WithCerts("{P}/publisher.cer," + kChain) + " --signing-time 250621000000Z", false, kOk},
    {"SigningTimeTwelveHoursAhead", WithCerts("{P}/publisher.cer," + kChain) + " --signing-time 250601120000Z", true, kOk},
    {"SigningTimeAheadStampedNow",
     WithCerts("{P}/publisher.cer," + kChain) + " --signing-time 250621000000Z" + MadeStamp("20250531000000Z"), true, kOk},
    // Rules of RFC 5280 over the publisher and the intermediate.
    {"PublisherWithAnUnknownCriticalExtension", Made("pub-critical"), false, "unhandled critical extension"},
    {"PublisherWithAnUnknownExtensionNotCritical", Made("pub-noncritical"), true, kOk},
    {"IntermediateWithAnUnknownCriticalExtension", UnderCa("ca-critical"), false, "unhandled critical extension"},
    {"PublisherWithKeyUsageTwice", Made("pub-ku-twice"), false, "invalid certificate"},
    {"IntermediateNotACaThenACa", UnderCa("ca-bc-false-true"), false, "invalid certificate"},
    {"SignerForKeyEnciphermentOnly", Made("pub-ku-keyenc"), false, "unsuitable certificate purpose"},
    {"SignerWithAnEmptyKeyUsage", Made("pub-ku-empty"), false, "invalid certificate"},
    {"SignerForDigitalSignatureOnly", Made("pub-ku-ds"), true, kOk},
    {"SignerForNonRepudiationOnly", Made("pub-ku-nr"), true, kOk},
    {"SignerWithoutKeyUsage", Made("pub-ku-none"), true, kOk},
    {"ExcludedSubtreeHoldsThePublisher", UnderCa("ca-nc-excluded"), false, "excluded subtree violation"},
    {"ExcludedSubtreeInOtherCaseAndBlanks", UnderCa("ca-nc-excluded-case"), false, "excluded subtree violation"},
    {"PermittedSubtreeHoldsThePublisher", UnderCa("ca-nc-permitted"), true, kOk},
    {"PermittedSubtreeOfAnotherMaker", UnderCa("ca-nc-permitted-other"), false, "permitted subtree violation"},
    {"ExcludedMailDomain", UnderCa("ca-nc-email-excluded"), false, "excluded subtree violation"},
    // Decoys bearing the intermediate's name before it, and copies of the root's name before the root:
    // the command line takes the decoy whose key identifier matches and goes no further.
    {"DecoyIntermediateFirst", WithCerts("{P}/publisher.cer,{M}/decoy-ca.cer," + kChain), true,
     "unable to get local issuer certificate"},
    {"DecoyWithItsOwnKeyIdentifierFirst", WithCerts("{P}/publisher.cer,{M}/decoy-ca-own-ski.cer," + kChain), true, kOk},
    {"ThousandDecoysFirst", WithCerts("{P}/publisher.cer,{M}/decoys.cer," + kChain), true,
     "unable to get local issuer certificate"},
    {"CrossSignedRootFirst", WithCerts("{P}/publisher.cer,{P}/ca.cer,{M}/root-cross.cer,{P}/root.cer"), true, kOk},
    {"DecoyRootFirst", WithCerts("{P}/publisher.cer,{P}/ca.cer,{M}/decoy-root.cer,{P}/root.cer"), true, kOk},
    {"ForgedRootFirst", WithCerts("{P}/publisher.cer,{P}/ca.cer,{P}/forged-root.cer,{P}/root.cer"), true, kOk},
};

class ChainRulesFile : public signedtest::SignedDrive, public testing::WithParamInterface<TChainRow> {
protected:
  static void SetUpTestSuite() { made_ = madecerts::Folder(kCmsMaxIssuerTrials, status_); }
  void SetUp() override {
    if (status_ == madecerts::kNoCryptography) GTEST_SKIP() << "Python's cryptography package is missing";
    ASSERT_EQ(status_, 0) << "tools/make-test-cert.py failed";
    SignedDrive::SetUp();
  }
  static std::string Substitute(std::string Args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{P}", std::string(QV_FIXTURES_DIR) + "/pki"},
                                     {"{M}", made_.string()}})
      for (size_t at; (at = Args.find(key)) != std::string::npos;) Args.replace(at, key.size(), value);
    return Args;
  }
  static fs::path made_;
  static int status_;
};

fs::path ChainRulesFile::made_;
int ChainRulesFile::status_ = -1;

TEST_P(ChainRulesFile, JudgedBesideOpenssl) {
  const TChainRow& row = GetParam();
  ASSERT_FALSE(Sign("row.THC", "--digests " + kA + " " + Substitute(row.args), false).empty());
  TXmlDoc doc;
  ASSERT_TRUE(LoadSignedFile(SignedPath("row.THC"), kTrustListType, doc));
  const std::string openssl = OpensslCmsVerify(doc, "-x509_strict").output;
  EXPECT_NE(openssl.find(row.openssl), std::string::npos) << openssl;
  EXPECT_EQ(VerifySignedFile(doc), row.accepted);
  ClearTrusted();
  EXPECT_EQ(TrustDigest(kA), row.accepted);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChainRulesFile, testing::ValuesIn(kChainRows), qvtest::RowName{});

}  // namespace
}  // namespace qv

// A hostile message signed under a root of its own, carrying a copy of the intermediate under the
// genuine one's key identifier, must not take over that repository link: a genuine message that
// relies on the repository for its intermediate still verifies and pins afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCertificateTypes.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitRepository.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/CmsTestSupport.h"
#include "tests/crypto/CmsWalkTestSupport.h"

namespace cms_takeover_test {

namespace fs = std::filesystem;
using qv::TXmlDoc;
using qvtest::ShellQuote;

class RepositoryTakeover : public cmstest::CmsTest {
protected:
  // The command line signs these messages at the real time, which a fixed clock must not lie before.
  void SetUp() override {
    StartFixed(180, std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count());
  }

  std::string Pem(const std::string& Fixture) {
    const fs::path out = root_->path() / (fs::path(Fixture).stem().string() + ".pem");
    qvtest::RunShell("openssl x509 -inform DER -in " + ShellQuote(cmswalk::Fixture(Fixture).string()) + " -out " +
                     ShellQuote(out.string()));
    return ShellQuote(out.string());
  }

  // A message over "payload" signed by the pki's Signer, carrying the signer's certificate and Certs.
  std::string Sign(const std::string& Signer, const std::string& Certs) {
    const fs::path dir = root_->path();
    qvtest::WriteFileBytes(dir / "payload", "payload");
    const auto r = qvtest::RunShell("cd " + ShellQuote(dir.string()) + " && cat " + Certs +
                                    " >certs.pem && openssl cms -sign -md sha1 -nosmimecap -binary -nodetach -in payload "
                                    "-signer " + Pem("pki/" + Signer + ".cer") + " -inkey " +
                                    ShellQuote(x509test::PkiFile(Signer + ".key").string()) +
                                    " -certfile certs.pem -outform DER -out signed.der");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return qvtest::ReadFileBytes(dir / "signed.der");
  }

  // Verifies Der; true when its signer passes and its chain is the pinned one.
  bool VerifiesAndPins(const std::string& Der, std::string* Chain = nullptr) {
    TXmlDoc cms, report;
    qv::Asn1DerToTree(cms, cryptotest::HexOfBytes(Der));
    qv::CmsSignedDataReport(cms, report, true, false, nullptr, nullptr);
    const TXmlDoc* signer = report.Lookup("Signers\\Signer");
    if (!signer) return false;
    if (Chain) *Chain = signer->ValueAt("Signature\\ChainValidation");
    return signer->ValueAt("Signature\\Status") == "OK" &&
           qv::ReportHasPinnedChain(signer, "ICPQVKestrinPublisher", report);
  }

  // Der with its CRL field replaced by the CRL fixtures Crls (DER files), in that order.
  std::string WithCrls(const std::string& Der, const std::vector<std::string>& Crls) {
    const fs::path dir = root_->path();
    qvtest::WriteFileBytes(dir / "in.der", Der);
    std::string cat = "cat";
    for (size_t i = 0; i < Crls.size(); ++i) {
      const std::string pem = ShellQuote((dir / ("crl" + std::to_string(i) + ".pem")).string());
      qvtest::RunShell("openssl crl -inform DER -in " + ShellQuote(cmswalk::Fixture(Crls[i]).string()) + " -out " + pem);
      cat += " " + pem;
    }
    const auto r = qvtest::RunShell("cd " + ShellQuote(dir.string()) + " && " + cat + " >crls.pem && python3 " +
                                    ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/cms-edit.py") +
                                    " replace-crls in.der crls.pem out.der");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return qvtest::ReadFileBytes(dir / "out.der");
  }

  // The CRL the repository links to the intermediate's key identifier, as hex DER.
  std::string LinkedCrlDer() {
    TXmlDoc extended;
    qv::X509ExtensionsToReport(*x509test::Tree("ca.cer")->Nodes()[0]->FindNode("163"), extended);
    std::string der;
    qv::RepositoryFindObject(extended.ValueAt("SubjectKeyIdentifier\\Content\\KeyIdentifier") + ".crl", true, der);
    return der;
  }

  std::string LinkedDer(const std::string& Certificate) {
    TXmlDoc extended;
    qv::X509ExtensionsToReport(*x509test::Tree(Certificate)->Nodes()[0]->FindNode("163"), extended);
    std::string der;
    qv::RepositoryFindObject(extended.ValueAt("SubjectKeyIdentifier\\Content\\KeyIdentifier") + ".cer", true, der);
    return der;
  }
};

TEST_F(RepositoryTakeover, HostileMessageLeavesTheGenuineIntermediateLinked) {
  // A genuine message with its whole chain fills the repository.
  ASSERT_TRUE(VerifiesAndPins(qvtest::ReadFileBytes(cmstest::CmsFile("attached-binary.der"))));
  ASSERT_EQ(LinkedDer("ca.cer"), x509test::DerHex("ca.cer"));

  // The forger signs under its own root and carries its copy of the intermediate, whose key
  // identifier is the genuine one's. Its report is not pinned; it changes no link.
  const std::string hostile = Sign("forged-publisher", Pem("cms-chain/ca-copied-ski.cer") + " " + Pem("pki/forged-root.cer"));
  std::string chain;
  EXPECT_FALSE(VerifiesAndPins(hostile, &chain));
  EXPECT_EQ(chain, "RevocationListNotFound") << "the forger's own chain verifies up to its own root";
  EXPECT_EQ(LinkedDer("ca.cer"), x509test::DerHex("ca.cer"));

  // A genuine message that carries only the publisher and the root finds its intermediate in the
  // repository, verifies and pins.
  const std::string genuine = Sign("publisher", Pem("pki/root.cer"));
  EXPECT_TRUE(VerifiesAndPins(genuine, &chain)) << chain;
}

// The same for a revocation list: the forger's CRL carries the intermediate's name and key
// identifier, is later than the linked one and revokes the publisher. Carried by the forger's
// message it takes over no link, so the genuine publisher is not revoked afterwards.
TEST_F(RepositoryTakeover, HostileMessageLeavesTheGenuineRevocationListLinked) {
  const std::string genuineCrl = "pki/ca-publishers.crl";
  ASSERT_TRUE(VerifiesAndPins(WithCrls(Sign("publisher", Pem("pki/ca.cer") + " " + Pem("pki/root.cer")), {genuineCrl})));
  ASSERT_EQ(LinkedCrlDer(), cmswalk::FixtureHex(genuineCrl));

  const std::string hostile = WithCrls(Sign("forged-publisher", Pem("cms-chain/ca-copied-ski.cer") + " " + Pem("pki/forged-root.cer")),
                                       {"cms-chain/crl-takeover.crl"});
  EXPECT_FALSE(VerifiesAndPins(hostile));
  EXPECT_EQ(LinkedCrlDer(), cmswalk::FixtureHex(genuineCrl));

  std::string chain;
  EXPECT_TRUE(VerifiesAndPins(Sign("publisher", Pem("pki/root.cer")), &chain)) << chain;
}

}  // namespace cms_takeover_test

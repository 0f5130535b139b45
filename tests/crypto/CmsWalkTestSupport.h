// Material of the chain-walk and signer tests: committed DER files as trees, containers of certificates and
// CRLs, a fixture with a test drive root, a fixed zone (UTC) and a fixed clock, and one that walks chains.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitEncode.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsContext.h"
#include "crypto/UnitCmsSteps.h"
#include "crypto/UnitOpenSSL.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/X509TestSupport.h"
#include "tests/support/QvTest.h"

namespace cmswalk {

// "pki/root.cer", "tokens/signed.der", "cms-chain/cycle-a.cer": a file under the fixtures.
inline std::filesystem::path Fixture(const std::string& Name) {
  return std::filesystem::path(QV_FIXTURES_DIR) / Name;
}

inline std::string FixtureHex(const std::string& Name) {
  const std::string bytes = qvtest::ReadFileBytes(Fixture(Name));
  if (bytes.empty()) ADD_FAILURE() << "no fixture " << Name;
  return cryptotest::HexOfBytes(bytes);
}

inline std::unique_ptr<qv::TXmlDoc> FixtureTree(const std::string& Name) {
  return x509test::TreeOfHex(FixtureHex(Name));
}

// The DER elements that stand one after another in Bytes (a file of one certificate, or a bundle of
// many), each as hex.
inline std::vector<std::string> ElementsOf(const std::string& Bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at + 2 <= Bytes.size()) {
    size_t length = static_cast<uint8_t>(Bytes[at + 1]), head = 2;
    if (length & 0x80) {
      const size_t count = length & 0x7F;
      length = 0;
      for (size_t i = 0; i < count && at + 2 + i < Bytes.size(); ++i) length = length * 256 + static_cast<uint8_t>(Bytes[at + 2 + i]);
      head += count;
    }
    out.push_back(cryptotest::HexOfBytes(Bytes.substr(at, head + length)));
    at += head + length;
  }
  return out;
}

// An element whose children are the trees of the files (a fixture name, or an absolute path), in
// order; a file of several elements gives one child each.
inline std::unique_ptr<qv::TXmlDoc> Container(const std::vector<std::string>& Names) {
  auto container = std::make_unique<qv::TXmlDoc>("Container");
  for (const std::string& name : Names) {
    const std::string bytes = qvtest::ReadFileBytes(Fixture(name));
    if (bytes.empty()) ADD_FAILURE() << "no fixture " << name;
    for (const std::string& element : ElementsOf(bytes)) qv::Asn1DerToTree(*container->New(""), element);
  }
  return container;
}

// The names of the element's children, joined with ","; '' for none or no element.
inline std::string ChildNames(const qv::TXmlDoc* Node) {
  std::string out;
  if (!Node) return out;
  for (const qv::TXmlDoc* child : Node->Nodes()) out += (out.empty() ? "" : ",") + child->Name();
  return out;
}

// True when the element has a child of that name (a word of an "Exceptions" list).
inline bool Lists(const qv::TXmlDoc* Node, const std::string& Word) {
  if (!Node) return false;
  for (const qv::TXmlDoc* child : Node->Nodes())
    if (child->Name() == Word) return true;
  return false;
}

// The report entry name of a certificate file: "C" + SHA-1 of its subject Name's DER.
inline std::string EntryName(const std::string& File) {
  const auto tree = FixtureTree(File);
  std::string der, hex;
  qv::Asn1TreeToDer(*tree->Nodes().at(0)->Nodes().at(5), der);
  qv::DigestEncoded(der, 1, qv::etHex, hex);
  return "C" + hex;
}

// UTC milliseconds since 1970 of a UTC date "yyyy-mm-dd" (and optionally " hh:nn:ss").
inline int64_t UtcMs(const std::string& Stamp) {
  const double local = qv::ParseStamp(Stamp + " Z", 0);
  int64_t ms = 0;
  qv::DateTimeToMilliseconds(qv::LocalToUTC(local), ms);
  return ms - qv::kUnixEpochDays * 86400000LL;
}

// The stamp text of a UTC date as the verifier writes moments (zone bias 0).
inline std::string Stamp(const std::string& Date) { return qv::FormatStamp(4, qv::ParseStamp(Date + " Z", 0)); }

class WalkTest : public x509test::FixedDriveTest {
protected:
  void SetUp() override {
    StartFixed(0, 0);
    SetNow("2020-01-16");  // read as a local time, so after the zone is fixed
  }
  static void SetNow(const std::string& Date) { qv::platform::FixClock(UtcMs(Date)); }
};

// One chain walk at a time over the files of a test, and what it reported.
class ChainWalkTest : public WalkTest {
protected:
  // One walk from the first of Certs, with a signer whose moment is Moment ('' for none) of that
  // type ("SignedAttribute": a signing time, "TST": a time-stamp token's) or with no signer at all.
  void Walk(const std::vector<std::string>& Certs, const std::vector<std::string>& Crls, const std::string& Moment,
            bool WithSigner = true, const std::string& MomentType = "SignedAttribute") {
    certs_ = Container(Certs);
    crls_ = Container(Crls);
    report_ = std::make_unique<qv::TXmlDoc>("SignedDataReport");
    context_ = std::make_unique<qv::CmsReportContext>();
    context_->Report = report_.get();
    context_->MessageCerts = certs_.get();
    context_->MessageCrls = crls_.get();
    if (WithSigner) {
      context_->Signer = report_->GetNode("Signers")->New("Signer");
      if (!Moment.empty()) {
        context_->Signer->GetNode("Signature\\Moment")->SetValue(Moment);
        context_->Signer->GetNode("Signature\\MomentType")->SetValue(MomentType);
      }
    }
    context_->Certificate = certs_->NodeCount() ? certs_->Nodes().front() : nullptr;
    qv::ChainValidate(*context_);
  }

  const qv::TXmlDoc* Entry(const std::string& File) const { return report_->Lookup("Certificates\\" + EntryName(File)); }
  std::string EntryText(const std::string& File, const std::string& Path) const {
    const qv::TXmlDoc* e = Entry(File);
    return e ? e->ValueAt(Path) : "<no entry>";
  }
  const qv::TXmlDoc* SignerExceptions() const { return context_->Signer->Lookup("Exceptions"); }
  const qv::TXmlDoc* HeaderExceptions() const { return report_->Lookup("Header\\Exceptions"); }
  std::string ChainList() const {
    return ChildNames(context_->Signer ? context_->Signer->Lookup("Chain") : report_->Lookup("Header\\Chain"));
  }

  std::unique_ptr<qv::TXmlDoc> certs_, crls_, report_;
  std::unique_ptr<qv::CmsReportContext> context_;
};

}  // namespace cmswalk

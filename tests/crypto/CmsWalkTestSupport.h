// Material of the chain-walk and signer tests: committed DER files as trees, containers of certificates and
// CRLs, and a fixture with a test drive root, a fixed zone (UTC) and a fixed clock.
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

// An element whose children are the trees of the files, in order.
inline std::unique_ptr<qv::TXmlDoc> Container(const std::vector<std::string>& Names) {
  auto container = std::make_unique<qv::TXmlDoc>("Container");
  for (const std::string& name : Names) qv::Asn1DerToTree(*container->New(""), FixtureHex(name));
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

}  // namespace cmswalk

// Material of the verifier tests: signed messages of tests/fixtures/cms as element trees, a test
// drive root with a fixed clock and zone, element builders, and the node-by-node comparison of
// report trees with their golden text files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsContext.h"
#include "platform/PlatformClock.h"
#include "tests/crypto/X509TestSupport.h"
#include "tests/support/QvTest.h"

namespace cmstest {

// After the committed messages were signed (December 2026): a signing time ahead of now is refused.
inline constexpr int64_t kJan2027 = 1798761600000;  // 2027-01-01 00:00 UTC

inline std::filesystem::path CmsFile(const std::string& Name) {
  return std::filesystem::path(QV_FIXTURES_DIR) / "cms" / Name;
}

inline std::string CmsHex(const std::string& Name) {
  return cryptotest::HexOfBytes(qvtest::ReadFileBytes(CmsFile(Name)));
}

inline std::unique_ptr<qv::TXmlDoc> CmsTree(const std::string& Name) { return x509test::TreeOfHex(CmsHex(Name)); }

// SHA-1 of bytes by the openssl command line, upper-case hex.
inline std::string OpensslSha1(const std::string& Bytes) {
  const auto r = qvtest::RunShell("openssl dgst -sha1 -r", Bytes);
  std::string out = r.output.substr(0, 40);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string CertificateDigest(const std::string& PkiName) {
  return OpensslSha1(qvtest::ReadFileBytes(x509test::PkiFile(PkiName + ".cer")));
}

// A drive root of its own (an empty repository and empty stores), UTC-3 and 2027-01-01.
class CmsTest : public x509test::FixedDriveTest {
protected:
  void SetUp() override { StartFixed(180, kJan2027); }

  std::filesystem::path RepositoryFolder() const {
    return root_->path() / "ProgramData" / "Quorvane" / "Repository";
  }
  int RepositoryObjects() const {
    int n = 0;
    if (std::filesystem::exists(RepositoryFolder()))
      for (const auto& e : std::filesystem::directory_iterator(RepositoryFolder()))
        n += e.path().extension() == ".o";
    return n;
  }

};

// A report of its own and a context over it, for steps called directly; Cert keeps each tree it
// reads for the test's life (the context's walks point into them).
class CmsContextTest : public CmsTest {
protected:
  void SetUp() override {
    CmsTest::SetUp();
    report_.Clear();
    report_.SetName("SignedDataReport");
    context_ = qv::CmsReportContext{};
    context_.Report = &report_;
  }

  const qv::TXmlDoc& Cert(const std::string& Name) {
    trees_.push_back(x509test::Tree(Name + ".cer"));
    return *trees_.back();
  }

  qv::TXmlDoc report_;
  qv::CmsReportContext context_;
  std::vector<std::unique_ptr<qv::TXmlDoc>> trees_;
};

// A child element with a "Value" attribute.
inline qv::TXmlDoc& Add(qv::TXmlDoc& Parent, const std::string& Name, const std::string& Value = {}) {
  qv::TXmlDoc& node = *Parent.New(Name);
  if (!Value.empty()) node.SetPropValue("Value", Value);
  return node;
}

// The first difference between two trees as "path: what", '' when they are equal: names, values,
// the written attributes and the children in order.
inline std::string FirstDifference(const qv::TXmlDoc& Expected, const qv::TXmlDoc& Actual, const std::string& Path) {
  const std::string here = Path + "\\" + Expected.Name();
  if (Expected.Name() != Actual.Name()) return Path + ": element " + Expected.Name() + " != " + Actual.Name();
  if (Expected.Value() != Actual.Value())
    return here + ": value \"" + Expected.Value() + "\" != \"" + Actual.Value() + "\"";
  auto& e = const_cast<qv::TXmlDoc&>(Expected);
  auto& a = const_cast<qv::TXmlDoc&>(Actual);
  for (const qv::TXmlDoc* p : e.Properties())
    if (!p->Value().empty() && a.PropValue(p->Name()) != p->Value())
      return here + ": attribute " + p->Name() + " \"" + p->Value() + "\" != \"" + a.PropValue(p->Name()) + "\"";
  for (const qv::TXmlDoc* p : a.Properties())
    if (!p->Value().empty() && e.PropValue(p->Name()).empty()) return here + ": extra attribute " + p->Name();
  const size_t n = std::min(Expected.Nodes().size(), Actual.Nodes().size());
  for (size_t i = 0; i < n; ++i) {
    std::string d = FirstDifference(*Expected.Nodes()[i], *Actual.Nodes()[i], here);
    if (!d.empty()) return d;
  }
  if (Expected.Nodes().size() != Actual.Nodes().size())
    return here + ": " + std::to_string(Expected.Nodes().size()) + " children != " +
           std::to_string(Actual.Nodes().size()) + (n < Actual.Nodes().size() ? " (first extra " + Actual.Nodes()[n]->Name() + ")" : "");
  return {};
}

// Compares Report with golden/<Name>.xml. A missing golden file is written from Report and the test
// fails, so a new or remade golden file is always read by hand before it counts.
inline void ExpectGolden(const qv::TXmlDoc& Report, const std::string& Name) {
  const std::filesystem::path file = CmsFile("golden/" + Name + ".xml");
  if (!std::filesystem::exists(file)) {
    qvtest::WriteFileBytes(file, Report.XML());
    FAIL() << "golden file written, check it by hand: " << file;
  }
  qv::TXmlDoc golden;
  golden.SetXML(qvtest::ReadFileBytes(file));
  EXPECT_EQ(FirstDifference(golden, Report, ""), "") << Name;
}

}  // namespace cmstest

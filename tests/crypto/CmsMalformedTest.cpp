// Messages changed from outside, judged beside OpenSSL: every single-bit change of a small good
// message, tags swapped at the places the structure tests pass, and a certificate inside a message
// whose length was changed. None that a strict reader refuses may get a sound verdict.
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsChain.h"
#include "crypto/UnitCmsReport.h"
#include "crypto/UnitX509.h"
#include "tests/crypto/CmsTestSupport.h"
#include "tests/crypto/CmsWalkTestSupport.h"

namespace cms_malformed_test {

using qv::TXmlDoc;

// The offset of the element at Path (member indices from the root; -1 the last member) in DER bytes.
size_t OffsetOf(const std::string& Der, const std::vector<int>& Path) {
  const auto header = [&](size_t At, size_t& Content, size_t& Length) {
    size_t p = At + 1;
    const auto first = static_cast<uint8_t>(Der.at(p++));
    Length = first;
    if (first & 0x80) {
      Length = 0;
      for (int i = 0; i < (first & 0x7F); ++i) Length = Length * 256 + static_cast<uint8_t>(Der.at(p++));
    }
    Content = p;
  };
  size_t at = 0;
  for (int index : Path) {
    size_t content = 0, length = 0;
    header(at, content, length);
    std::vector<size_t> members;
    for (size_t p = content; p < content + length;) {
      members.push_back(p);
      size_t c = 0, l = 0;
      header(p, c, l);
      p = c + l;
    }
    at = members.at(index < 0 ? members.size() + index : static_cast<size_t>(index));
  }
  return at;
}

// What the verifier makes of the bytes: a sound verdict is a signer whose signature and content
// both check. Header := the report's "Header\Status", Words := its exception words.
bool SoundVerdict(const std::string& Der, std::string* Header = nullptr, std::string* Words = nullptr) {
  TXmlDoc cms, report;
  qv::Asn1DerToTree(cms, cryptotest::HexOfBytes(Der));
  qv::CmsSignedDataReport(cms, report, false, false, nullptr, nullptr);
  if (Header) *Header = report.ValueAt("Header\\Status");
  if (Words) *Words = cmswalk::ChildNames(report.Lookup("Header\\Exceptions"));
  const TXmlDoc* signers = report.Lookup("Signers");
  if (signers)
    for (const TXmlDoc* signer : signers->Nodes())
      if (signer->ValueAt("Signature\\Status") == "OK" && signer->ValueAt("Signature\\ContentValidation") == "OK")
        return true;
  return false;
}

// OpenSSL in this process as the strict reader: the bytes parse as one ContentInfo, write back the
// same (DER, nothing more), and verify (signature and content digest, no chain).
bool StrictReaderAccepts(const std::string& Der) {
  const auto* p = reinterpret_cast<const unsigned char*>(Der.data());
  CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(Der.size()));
  bool ok = cms && p == reinterpret_cast<const unsigned char*>(Der.data()) + Der.size();
  if (ok) {
    unsigned char* out = nullptr;
    const int n = i2d_CMS_ContentInfo(cms, &out);
    ok = n == static_cast<int>(Der.size()) && std::memcmp(out, Der.data(), Der.size()) == 0;
    OPENSSL_free(out);
  }
  if (ok) {
    BIO* content = BIO_new(BIO_s_mem());
    ok = CMS_verify(cms, nullptr, nullptr, nullptr, content, CMS_NOVERIFY | CMS_BINARY) == 1;
    BIO_free(content);
  }
  CMS_ContentInfo_free(cms);
  ERR_clear_error();
  return ok;
}

// What `openssl cms -verify -noverify` says of the bytes: true when it verifies.
bool OpensslCommandVerifies(const std::filesystem::path& Folder, const std::string& Der) {
  qvtest::WriteFileBytes(Folder / "variant.der", Der);
  const auto r = qvtest::RunShell("openssl cms -verify -noverify -binary -inform DER -in " +
                                  qvtest::ShellQuote((Folder / "variant.der").string()) + " -out /dev/null 2>&1");
  return r.exitCode == 0;
}

class MalformedMessage : public cmstest::CmsTest {};

TEST_F(MalformedMessage, NoSingleBitChangeThatTheStrictReaderRefusesGetsASoundVerdict) {
  const std::string good = qvtest::ReadFileBytes(cmstest::CmsFile("sweep-small.der"));
  ASSERT_FALSE(good.empty());
  ASSERT_TRUE(StrictReaderAccepts(good));
  std::string goodWords, words;
  ASSERT_TRUE(SoundVerdict(good, nullptr, &goodWords));
  int refused = 0, inexact = 0;
  std::vector<std::string> wrong;
  for (size_t byte = 0; byte < good.size(); ++byte)
    for (int bit = 0; bit < 8; ++bit) {
      std::string variant = good;
      variant[byte] = static_cast<char>(variant[byte] ^ (1 << bit));
      TXmlDoc tree;
      qv::Asn1DerToTree(tree, cryptotest::HexOfBytes(variant));
      const bool marked = qv::Asn1HoldsInexact(tree) || tree.FindProperty("Trailing");
      const bool strict = StrictReaderAccepts(variant);
      refused += !strict;
      inexact += marked;
      // Sound as the untampered message is: signature, content and the same exception words (a
      // change inside the certificate's signed body shows as a failed certificate signature).
      if ((!strict || marked) && SoundVerdict(variant, nullptr, &words) && words == goodWords)
        wrong.push_back(std::to_string(byte) + "." + std::to_string(bit) + (marked ? " (inexact)" : ""));
    }
  std::string list;
  for (const std::string& w : wrong) list += w + " ";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " variants with a sound verdict: " << list;
  // The sweep reaches the length and tag bytes: many variants are refused, many read inexact.
  EXPECT_GT(refused, static_cast<int>(good.size()) * 4);
  EXPECT_GT(inexact, 100);
}

struct TSwapRow {
  const char* name;
  std::vector<int> path;  // the element whose identifier changes
  uint8_t tag;            // its identifier afterwards
  const char* word;       // "Header\Status" afterwards
};

// attached-binary.der: ContentInfo { OID, [0] { SignedData { version, digestAlgorithms, encap,
// [0] certificates, signerInfos } } }.
const TSwapRow kSwaps[] = {
    {"content_info_set", {}, 0x31, "CmsStructureFailed"},
    {"digest_algorithm_set", {1, 0, 1, 0}, 0x31, "CmsSignedDataStructureFailed"},
    {"signer_info_set", {1, 0, -1, 0}, 0x31, "CmsSignerInfoStructureFailed"},
    {"content_info_application", {}, 0x70, "CmsStructureFailed"},
    {"digest_algorithm_context", {1, 0, 1, 0}, 0xB0, "CmsSignedDataStructureFailed"},
    {"signer_info_context_5", {1, 0, -1, 0}, 0xA5, "CmsSignerInfoStructureFailed"},
    // DER has no constructed universal type but SEQUENCE and SET.
    {"signer_info_universal_18", {1, 0, -1, 0}, 0x32, "CmsStructureFailed"},
    {"signer_id_set", {1, 0, -1, 0, 1}, 0x31, "CmsSignerInfoStructureFailed"},
    {"signer_serial_enumerated", {1, 0, -1, 0, 1, 1}, 0x0A, "CmsSignerInfoStructureFailed"},
    {"signature_algorithm_set", {1, 0, -1, 0, 4}, 0x31, "CmsSignerInfoStructureFailed"},
    // Primitive content read as members does not read back as it came.
    {"signature_value_constructed", {1, 0, -1, 0, 5}, 0x24, "CmsStructureFailed"},
    {"encap_content_set", {1, 0, 2}, 0x31, "CmsSignedDataStructureFailed"},
    {"econtent_constructed", {1, 0, 2, 1, 0}, 0x24, "CmsStructureFailed"},
};

class TagSwap : public MalformedMessage, public testing::WithParamInterface<TSwapRow> {};

TEST_P(TagSwap, GetsTheStructureWordAndNoSoundVerdict) {
  const TSwapRow& row = GetParam();
  const std::string good = qvtest::ReadFileBytes(cmstest::CmsFile("attached-binary.der"));
  ASSERT_TRUE(SoundVerdict(good));
  ASSERT_TRUE(OpensslCommandVerifies(root_->path(), good));
  std::string variant = good;
  variant[OffsetOf(good, row.path)] = static_cast<char>(row.tag);
  std::string status;
  EXPECT_FALSE(SoundVerdict(variant, &status));
  EXPECT_EQ(status, row.word);
  EXPECT_FALSE(StrictReaderAccepts(variant));
  EXPECT_FALSE(OpensslCommandVerifies(root_->path(), variant));
}

INSTANTIATE_TEST_SUITE_P(Rows, TagSwap, testing::ValuesIn(kSwaps), qvtest::RowName{});

TEST_F(MalformedMessage, CertificateWithAChangedLengthIsJudgedOnTheBytesReceived) {
  const std::string good = qvtest::ReadFileBytes(cmstest::CmsFile("attached-binary.der"));
  auto goodTree = cmstest::CmsTree("attached-binary.der");
  const TXmlDoc& certificates = *goodTree->Lookup("{1}\\{0}\\{3}");
  ASSERT_EQ(certificates.NodeCount(), 3);
  for (int i = 0; i < certificates.NodeCount(); ++i) {
    SCOPED_TRACE(i);
    // The subject Name's length, one bit off.
    const size_t subject = OffsetOf(good, {1, 0, 3, i, 0, 5});
    std::string variant = good;
    variant[subject + 1] = static_cast<char>(variant[subject + 1] ^ 0x01);
    std::string status;
    EXPECT_FALSE(SoundVerdict(variant, &status));
    EXPECT_EQ(status, "CmsStructureFailed");
    EXPECT_FALSE(StrictReaderAccepts(variant));
    EXPECT_FALSE(OpensslCommandVerifies(root_->path(), variant));

    // The certificate read alone: its check fails, and no digest is taken over rewritten bytes.
    TXmlDoc cms;
    qv::Asn1DerToTree(cms, cryptotest::HexOfBytes(variant));
    const TXmlDoc& changed = *cms.Lookup("{1}\\{0}\\{3}")->Nodes()[static_cast<size_t>(i)];
    ASSERT_TRUE(qv::Asn1HoldsInexact(changed));
    std::string word;
    for (const TXmlDoc* issuer : certificates.Nodes()) {
      EXPECT_FALSE(qv::X509CheckCertificateSignature(changed, *issuer, word));
      EXPECT_NE(word, "OK");
    }
    EXPECT_EQ(qv::ChainDerSha1(changed), "");
    std::string der;
    EXPECT_FALSE(qv::Asn1TreeToReceivedDer(changed, der));
    EXPECT_TRUE(qv::Asn1TreeToReceivedDer(*certificates.Nodes()[static_cast<size_t>(i)], der));
  }
  // Nothing of the changed messages went to the repository.
  EXPECT_EQ(RepositoryObjects(), 0);
}

}  // namespace cms_malformed_test

// Revocation lists through the engine's exports: trust lists of a revoked publisher (or under a
// revoked intermediate) carrying lists of every shape a CRL may have, or a later list of narrower
// scope beside the complete one, are refused in the message and from the repository alike; the
// genuine chain with clean lists of the same shapes stays trusted. Each beside `openssl verify`.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/EngineExports.h"
#include "tests/engine/SignedTestSupport.h"
#include "tests/support/TestCrls.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using signedtest::Pki;

// 2025-05-31 00:00:00 UTC, the signing time of the lists.
constexpr int64_t kRevocationSigningEpoch = 1748649600;

struct TRevocationRow {
  const char* name;
  const char* issuer;    // "ca": its list revokes the publisher; "root": its list revokes the intermediate
  const char* complete;  // maker options of the complete list (the revoked entry is added)
  const char* newer;     // maker options of a later list of narrower scope beside it; '' for none
  const char* openssl;   // what `openssl verify -crl_check_all` says of the chain with these lists
};

const char* const kRevokedLeafSays = "error 23 at 0 depth lookup: certificate revoked";
const char* const kRevokedCaSays = "error 23 at 1 depth lookup: certificate revoked";

const TRevocationRow kRevocationRows[] = {
    // The complete list in the shapes a CRL may have.
    {"Version2", "ca", "", "", kRevokedLeafSays},
    {"Version1", "ca", "--v1", "", kRevokedLeafSays},
    {"Version1WithoutNextUpdate", "ca", "--v1 --next-update none", "", kRevokedLeafSays},
    {"GeneralizedTimes", "ca", "--this-update 20250102000000Z --next-update 20351231000000Z", "", kRevokedLeafSays},
    {"NextUpdateFrom2050", "ca", "--next-update 20510101000000Z", "", kRevokedLeafSays},
    {"WithoutNextUpdate", "ca", "--next-update none", "", kRevokedLeafSays},
    {"Version1OfTheRoot", "root", "--v1", "", kRevokedCaSays},
    {"GeneralizedTimesOfTheRoot", "root", "--this-update 20250102000000Z --next-update 20351231000000Z", "",
     kRevokedCaSays},
    {"RootWithoutNextUpdate", "root", "--next-update none", "", kRevokedCaSays},
    // A later list that does not answer for the certificate beside the complete one. The command
    // line's default takes a delta list for a complete one (-extended_crl does not).
    {"Delta", "ca", "", "--delta 1", ": OK"},
    {"OnlyCaCertificates", "ca", "", "--idp only-ca", kRevokedLeafSays},
    {"SomeReasons", "ca", "", "--idp reasons", kRevokedLeafSays},
    {"Indirect", "ca", "", "--idp indirect", kRevokedLeafSays},
    {"OtherDistributionPoint", "ca", "", "--idp uri:http://pki.quorvane.test/other.crl", kRevokedLeafSays},
    {"UnknownCriticalExtension", "ca", "", "--extension 1.3.6.1.4.1.47213.9.9:0500:critical", kRevokedLeafSays},
    {"UnknownCriticalEntryExtension", "ca", "", "--revoke 7777 --entry-extension 1.3.6.1.4.1.47213.9.9:0500:critical",
     kRevokedLeafSays},
    {"OnlyUserCertificatesOfTheRoot", "root", "", "--idp only-user", kRevokedCaSays},
    {"DeltaOfTheRoot", "root", "", "--delta 1", ": OK"},
};

class TrustRevocation : public signedtest::SignedDrive, public testing::WithParamInterface<TRevocationRow> {
protected:
  // The library is loaded once the drive, the zone and the clock are in place, as a caller finds them.
  void SetUp() override {
    SignedDrive::SetUp();
    engine_ = std::make_unique<qvtest::TEngineExports>();
    ASSERT_TRUE(engine_->Loaded());
  }
  void TearDown() override {
    engine_.reset();
    SignedDrive::TearDown();
  }

  bool OfRoot() const { return std::string(GetParam().issuer) == "root"; }
  std::string Revoked() const { return OfRoot() ? "ca" : "publisher-revoked"; }
  // The chain the revoked certificate stands in.
  std::vector<std::string> RevokedChain() const { return {OfRoot() ? "publisher" : "publisher-revoked", "ca", "root"}; }
  std::string SignerArgs(const std::vector<std::string>& Chain) const {
    const std::string key = Chain.front() == "publisher-revoked" ? "publisher-revoked" : "publisher";
    return " --signer " + Pki(Chain.front() + ".cer") + " " + Pki(key + ".key") + " --certs " + Pki(Chain[0] + ".cer") +
           "," + Pki(Chain[1] + ".cer") + "," + Pki(Chain[2] + ".cer");
  }

  std::string Make(const std::string& Name, const std::string& Issuer, const std::string& Args) {
    return qvtest::MakeTestCrl(dir_.path(), Name, Issuer, Args);
  }
  // The complete list of the row's issuer, revoking (or, Clean, listing another serial), the later
  // one of narrower scope when the row has one, and a clean list of the other level.
  std::vector<std::string> Lists(bool Clean) {
    const TRevocationRow& row = GetParam();
    const std::string listed = Clean ? " --revoke 7777" : " --revoke pki:" + Revoked() + ".cer";
    std::vector<std::string> lists{
        Make(std::string(Clean ? "clean-" : "") + "complete.crl", row.issuer, std::string(row.complete) + listed)};
    if (*row.newer)
      lists.push_back(
          Make("newer.crl", row.issuer, std::string(row.newer) + " --this-update 250301000000Z --number 9"));
    lists.push_back(OfRoot() ? Make("ca-clean.crl", "ca", "") : Make("root-clean.crl", "root", ""));
    return lists;
  }

  // A trust list of a new program signed by the chain carrying the lists; whether the exports then
  // answer that the program is trusted.
  bool Trusted(const std::string& Name, const std::vector<std::string>& Chain, const std::vector<std::string>& Lists) {
    const std::string windows = "C:\\Apps\\" + Name + ".exe";
    fs::create_directories(Host(windows).parent_path());
    const std::string bytes = std::string("the program of ") + GetParam().name + " " + Name;
    qvtest::WriteFileBytes(Host(windows), bytes);
    std::string crls;
    for (const std::string& list : Lists) crls += (crls.empty() ? " --crls " : ",") + list;
    EXPECT_FALSE(
        Sign(Name + ".THC", "--digests " + signedtest::Sha1Hex(bytes) + SignerArgs(Chain) + crls, false).empty());
    std::string response;
    EXPECT_TRUE(engine_->Exchange("<Trust><FileName>" + windows + "</FileName></Trust>", response));
    EXPECT_NE(response.find("<ImageHash>" + signedtest::Sha1Hex(bytes) + "</ImageHash>"), std::string::npos)
        << response;
    return response.find("<Trusted>1</Trusted>") != std::string::npos;
  }

  std::string Openssl(const std::vector<std::string>& Chain, const std::vector<std::string>& Lists) {
    return qvtest::OpensslVerifyWithCrls(dir_.path(), Chain, Lists, kRevocationSigningEpoch, "-crl_check_all");
  }

  qvtest::TempDir dir_;
  std::unique_ptr<qvtest::TEngineExports> engine_;
};

TEST_P(TrustRevocation, RefusesWithTheListsInTheMessage) {
  const std::vector<std::string> lists = Lists(false);
  EXPECT_EQ(Openssl(RevokedChain(), lists), GetParam().openssl);
  EXPECT_FALSE(Trusted("revoked", RevokedChain(), lists));
}

// Earlier messages of the genuine chain carried the lists (each a message of its own); a later one
// of the revoked chain carries none.
TEST_P(TrustRevocation, RefusesWithTheListsFromTheRepository) {
  const std::vector<std::string> lists = Lists(false);
  const std::vector<std::string> genuine{"publisher", "ca", "root"};
  for (size_t i = 0; i < lists.size(); ++i)
    EXPECT_EQ(Trusted("earlier" + std::to_string(i), genuine, {lists[i]}), !OfRoot()) << lists[i];
  EXPECT_TRUE(fs::exists(RepositoryFolder()));
  EXPECT_FALSE(Trusted("revoked", RevokedChain(), {}));
}

// The genuine chain with clean lists of the same shapes is trusted, as openssl takes it.
TEST_P(TrustRevocation, TrustsTheGenuineChainWithCleanLists) {
  const std::vector<std::string> lists = Lists(true);
  const std::vector<std::string> genuine{"publisher", "ca", "root"};
  EXPECT_EQ(Openssl(genuine, lists), ": OK");
  EXPECT_TRUE(Trusted("genuine", genuine, lists));
}

INSTANTIATE_TEST_SUITE_P(Rows, TrustRevocation, testing::ValuesIn(kRevocationRows), qvtest::RowName{});

}  // namespace
}  // namespace qv

// The trust decision: the two sets, trust lists read from the signed folder, and the Trust and
// TrustMe commands on real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalRules.h"
#include "engine/UnitLocalTrust.h"
#include "tests/engine/SignedTestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kA = "0123456789ABCDEF0123456789ABCDEF01234567";
const std::string kB = "89ABCDEF0123456789ABCDEF0123456789ABCDEF";

class Trust : public signedtest::SignedDrive {
protected:
  // A program file of the drive and its digest by openssl.
  std::string Program(const std::string& Windows, const std::string& Bytes) {
    fs::create_directories(Host(Windows).parent_path());
    qvtest::WriteFileBytes(Host(Windows), Bytes);
    return signedtest::Sha1Hex(Bytes);
  }
  std::string Ask(const std::string& Command, const std::string& FileName) {
    TXmlDoc request(Command), response("Response");
    if (!FileName.empty()) request.GetNode("FileName")->SetValue(FileName);
    EXPECT_TRUE(Command == "Trust" ? TrustCommand(request, response) : TrustMeCommand(request, response));
    return response.XML();
  }
  static std::string Answer(const std::string& Trusted, const std::string& Digest) {
    return "<Response>\r\n\t<Trusted>" + Trusted + "</Trusted>\r\n\t" +
           (Digest.empty() ? "<ImageHash/>" : "<ImageHash>" + Digest + "</ImageHash>") + "\r\n</Response>\r\n";
  }
};

TEST_F(Trust, GenuineListTrustsEveryDigestItNames) {
  ASSERT_FALSE(Sign("list.THC", "--digests " + kA + "," + kB).empty());
  EXPECT_TRUE(TrustDigest(kA));
  // The second digest comes from the set: the list may go.
  fs::remove(SignedFolder() / "list.THC");
  EXPECT_TRUE(IsTrusted(kB));
  EXPECT_TRUE(TrustDigest(kB));
  EXPECT_FALSE(TrustDigest("FEDCBA9876543210FEDCBA9876543210FEDCBA98"));
}

TEST_F(Trust, TrustCommandAnswersForAProgramFile) {
  const std::string digest = Program("C:\\Apps\\prog.exe", "program bytes");
  const std::string other = Program("C:\\Apps\\other.exe", "other bytes");
  Sign("list.THC", "--digests " + digest);
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\prog.exe"), Answer("1", digest));
  EXPECT_EQ(Ask("Trust", "($App)\\other.exe"), Answer("0", other));
  EXPECT_EQ(Ask("Trust", "C:\\Apps\\missing.exe"), Answer("0", ""));
  EXPECT_EQ(Ask("Trust", ""), Answer("0", ""));
}

TEST_F(Trust, TrustMeAnswersForTheHostProgram) {
  const std::string host = signedtest::Sha1Hex(qvtest::ReadFileBytes("/proc/self/exe"));
  EXPECT_EQ(Ask("TrustMe", ""), Answer("0", host));
  Sign("host.THC", "--digests " + host);
  EXPECT_EQ(Ask("TrustMe", ""), Answer("1", host));
  EXPECT_TRUE(TrustHost());
}

}  // namespace
}  // namespace qv

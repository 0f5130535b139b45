// The moment of a time-stamp token whose genTime has a fraction of a second: tokens made by the
// openssl command line with a clock precision of milliseconds, and genTime texts set by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "common/UnitDateUtils.h"
#include "common/UnitXmlDoc.h"
#include "crypto/UnitAsn1.h"
#include "crypto/UnitCmsReport.h"
#include "tests/crypto/CmsTestSupport.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ShellQuote;

constexpr const char* kTstInfo = "{1}\\{0}\\{2}\\{1}\\{0}";

std::string Token(const std::string& Name) { return (fs::path(QV_FIXTURES_DIR) / "tokens" / Name).string(); }

class TokenTime : public cmstest::CmsTest {
protected:
  // A token from `openssl ts -reply` whose genTime carries milliseconds; Stamp := openssl's own text
  // of the genTime, as UTC stamp text.
  std::string MakeToken(std::string& Stamp) {
    const fs::path dir = root_->path();
    const std::string q = ShellQuote(dir.string());
    qvtest::WriteFileBytes(dir / "tsa.cnf", "[tsa]\ndefault_tsa = t\n[t]\nserial = " + (dir / "serial").string() +
                                                "\nsigner_digest = sha256\ndefault_policy = 1.3.6.1.4.1.47213.9.1\n"
                                                "digests = sha256\naccuracy = secs:1\nclock_precision_digits = 3\n"
                                                "ess_cert_id_alg = sha1\n");
    qvtest::WriteFileBytes(dir / "serial", "01\n");
    qvtest::WriteFileBytes(dir / "data", "time-stamped data");
    for (int attempt = 0; attempt < 20; ++attempt) {
      const auto r = qvtest::RunShell(
          "cd " + q + " && openssl x509 -inform DER -in " + ShellQuote(Token("tsa.cer")) +
          " -out tsa.pem && openssl ts -query -data data -sha256 -cert -out q.tsq 2>/dev/null && openssl ts -reply "
          "-config tsa.cnf -queryfile q.tsq -signer tsa.pem -inkey " +
          ShellQuote(Token("tsa.key")) +
          " -token_out -out token.der 2>/dev/null && openssl ts -reply -in token.der -token_in -text 2>/dev/null");
      EXPECT_EQ(r.exitCode, 0);
      // "Time stamp: Dec 16 03:20:01.123 2026 GMT"; a fraction of .000 is left out.
      const size_t at = r.output.find("Time stamp: ");
      if (at == std::string::npos) break;
      const std::string text = r.output.substr(at + 12, r.output.find('\n', at) - at - 12);
      if (text.find('.') == std::string::npos) continue;
      static const std::map<std::string, std::string> kMonths = {
          {"Jan", "01"}, {"Feb", "02"}, {"Mar", "03"}, {"Apr", "04"}, {"May", "05"}, {"Jun", "06"},
          {"Jul", "07"}, {"Aug", "08"}, {"Sep", "09"}, {"Oct", "10"}, {"Nov", "11"}, {"Dec", "12"}};
      // "Mon dd hh:mm:ss.fff yyyy GMT", the day padded with a blank.
      std::string day = text.substr(4, 2);
      if (day[0] == ' ') day[0] = '0';
      const size_t dot = text.find('.');
      std::string fraction = text.substr(dot + 1, text.find(' ', dot) - dot - 1);
      fraction.resize(3, '0');
      Stamp = text.substr(text.find(' ', dot) + 1, 4) + "-" + kMonths.at(text.substr(0, 3)) + "-" + day + " " +
              text.substr(7, 8) + "." + fraction;
      return cryptotest::HexOfBytes(qvtest::ReadFileBytes(dir / "token.der"));
    }
    ADD_FAILURE() << "openssl made no token with a fraction of a second";
    return {};
  }

  // The report of a token: its moment as UTC stamp text, and whether its structure failed.
  std::pair<std::string, bool> Read(const TXmlDoc& Cms) {
    TXmlDoc report;
    CmsSignedDataReport(Cms, report, true, false, nullptr, nullptr);
    const std::string moment = report.ValueAt("Content\\Data\\TST\\Stamp\\Moment");
    return {moment.empty() ? "" : StampToUTCStamp(moment),
            report.Lookup("Header\\Exceptions\\CmsSignedDataStructureFailed") != nullptr};
  }
};

TEST_F(TokenTime, OpensslTokenWithMillisecondsGivesItsMoment) {
  std::string stamp;
  const std::string hex = MakeToken(stamp);
  ASSERT_FALSE(hex.empty());
  auto cms = x509test::TreeOfHex(hex);
  // The genTime stays as the reader found it: an element of tag 24 with its bytes.
  TXmlDoc tst;
  Asn1DerToTree(tst, cms->Lookup(kTstInfo)->PropValue("Value"));
  ASSERT_NE(tst.Lookup("{4}"), nullptr);
  EXPECT_EQ(tst.Lookup("{4}")->Name(), "ENTITY");
  const auto [moment, failed] = Read(*cms);
  EXPECT_EQ(moment, stamp);
  EXPECT_FALSE(failed);
}

struct TGenTimeRow {
  const char* name;
  const char* genTime;
  const char* moment;  // UTC stamp text; nullptr: no moment, the structure fails
};

const TGenTimeRow kGenTimes[] = {
    {"half", "20250601120000.5Z", "2025-06-01 12:00:00.500"},
    {"milliseconds", "20250601120000.123Z", "2025-06-01 12:00:00.123"},
    {"microseconds_cut", "20250601235959.999999Z", "2025-06-01 23:59:59.999"},
    {"leap_day", "20240229000000.01Z", "2024-02-29 00:00:00.010"},
    {"no_digits", "20250601120000.Z", nullptr},
    {"comma", "20250601120000,5Z", nullptr},
    {"minute_60", "20250601126000.1Z", nullptr},
    {"february_30", "20250230120000.1Z", nullptr},
    {"short", "2025060112000.1Z", nullptr},
    {"letter_in_fraction", "20250601120000.1aZ", nullptr},
    {"no_zone", "20250601120000.1", nullptr},
    {"offset", "20250601120000.1+0100", nullptr},
};

class TokenGenTime : public TokenTime, public testing::WithParamInterface<TGenTimeRow> {};

TEST_P(TokenGenTime, MomentOfTheText) {
  const TGenTimeRow& row = GetParam();
  auto cms = cmstest::CmsTree("../tokens/token-1003.der");
  TXmlDoc& content = *cms->GetNode(kTstInfo);
  TXmlDoc tst;
  ASSERT_GT(Asn1DerToTree(tst, content.PropValue("Value")), 0);
  TXmlDoc& genTime = *tst.GetNode("{4}");
  ASSERT_EQ(genTime.Name(), "GENTIME");
  genTime.SetName("ENTITY");
  genTime.DeleteProperties();
  genTime.SetPropValue("Tag", "24");
  genTime.SetPropValue("Value", cryptotest::HexOfBytes(row.genTime));
  std::string der;
  ASSERT_TRUE(Asn1TreeToDer(tst, der));
  content.SetPropValue("Value", der);
  const auto [moment, failed] = Read(*cms);
  if (row.moment) {
    EXPECT_EQ(moment, row.moment);
  }
  EXPECT_EQ(failed, row.moment == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, TokenGenTime, testing::ValuesIn(kGenTimes), qvtest::RowName{});

}  // namespace
}  // namespace qv

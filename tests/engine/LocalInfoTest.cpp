// The terminal information, the fingerprint and its cache, and the GetInfo command's responses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "common/UnitFolderUtils.h"
#include "crypto/UnitLibEay32.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalInfo.h"
#include "engine/UnitLocalSecrets.h"
#include "engine/UnitSystemInformation.h"
#include "tests/common/TestDrive.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Eight source texts, indexed by the category byte that the installed callback receives. Slot 0 is
// empty. The others are CRLF-separated section names followed by Key=Value lines, or plain marker
// words that show up verbatim in the responses.
const std::array<std::string, 8> kTexts = {
    "",
    "MOTHERBOARD\r\nSerialNumber=SN-1\r\nManufacturer=Maker\r\nOS\r\nName=Debian\r\n",
    "wlan0\r\nSSID=home\r\n",
    "IPTEXT",
    "SOCKTEXT",
    "/\r\nDriveType=Fixed\r\nVolumeName=root\r\nSerialNumber=4660\r\n\r\n",
    "SYSTEM\r\nHOME=/root\r\nSystemDrive=/\r\nPROCESSOR_ARCHITECTURE=AMD64\r\nPROCESSOR_LEVEL=6\r\n\r\nCUSTOM\r\n"
    "CLOCK=now\r\n",
    "SHARETEXT",
};

// Each test starts with an empty fingerprint cache and with sources that answer from texts_. Every
// source read bumps calls_, so a test can edit texts_ between calls and count how often the
// sources were read.
class TerminalInfo : public qvtest::TestDrive {
protected:
  void SetUp() override {
    TestDrive::SetUp();
    LoadCryptoLibrary();
    // The cache is cleared before the sources are installed, so a fingerprint left by an earlier
    // test cannot answer this test's first lookup.
    ClearFingerprintCache();
    texts_ = kTexts;
    Install();
  }
  void TearDown() override {
    // The sources are removed before the fixture goes away, because the installed lambda captures
    // this.
    SetSystemSources({});
    ClearFingerprintCache();
    TestDrive::TearDown();
  }
  void Install() {
    // texts_ is read at call time, so a test can change a slot without installing again. The
    // second callback always returns zero.
    SetSystemSources({[this](uint8_t c) {
                        ++calls_;
                        return texts_[c];
                      },
                      [] { return int64_t(0); }});
  }
  // GetTerminalInfo with category 0 reads the sources again on every call, whatever the cache
  // holds. That is why each Fingerprint() call reflects the current texts_.
  std::string Fingerprint() {
    std::string text, env, key, fp;
    GetTerminalInfo(0, text, env, key, fp);
    return fp;
  }
  // The response of one GetInfo request given as its children's text.
  std::string Respond(const std::string& Children) {
    TXmlDoc request("GetInfo"), response("Response");
    request.SetChildrenXML(Children);
    // GetInfoCommand succeeds for every request in these tests, including missing, non-numeric and
    // out-of-range categories.
    EXPECT_TRUE(GetInfoCommand(request, response));
    return response.XML();
  }
  std::array<std::string, 8> texts_;
  int calls_ = 0;
};

TEST_F(TerminalInfo, FingerprintIsTheDigestOfTheKeyText) {
  std::string text, env, key, fp;
  GetTerminalInfo(0, text, env, key, fp);
  // One category-0 pass reads the sources seven times.
  EXPECT_EQ(calls_, 7);
  // The key text lists a fixed set of keys in a fixed order and writes an empty element for each
  // key it does not find. Only MOTHERBOARD's Manufacturer is filled; OS.Manufacturer stays empty.
  // SystemDrive=/ selects the volume named "/", so that volume's SerialNumber=4660 becomes
  // SYSTEMDRIVE.SerialNumber. Each _length is the value's byte count, for example 6 for "Debian".
  EXPECT_EQ(key,
            "<Info>\r\n\t<MOTHERBOARD.SerialNumber _enctype=\"length\" _length=\"4\">SN-1</MOTHERBOARD.SerialNumber>\r\n"
            "\t<MOTHERBOARD.Manufacturer _enctype=\"length\" _length=\"5\">Maker</MOTHERBOARD.Manufacturer>\r\n"
            "\t<MOTHERBOARD.Product/>\r\n\t<MOTHERBOARD.Model/>\r\n\t<OS.BuildType/>\r\n\t<OS.Manufacturer/>\r\n"
            "\t<OS.Name _enctype=\"length\" _length=\"6\">Debian</OS.Name>\r\n\t<OS.SerialNumber/>\r\n"
            "\t<BIOS.BIOSVersion/>\r\n\t<BIOS.Description/>\r\n\t<BIOS.Manufacturer/>\r\n\t<BIOS.Name/>\r\n"
            "\t<BIOS.SerialNumber/>\r\n\t<BIOS.Version/>\r\n"
            "\t<SYSTEMDRIVE.SerialNumber _enctype=\"length\" _length=\"4\">4660</SYSTEMDRIVE.SerialNumber>\r\n"
            "\t<SYSTEM.PROCESSOR_ARCHITECTURE _enctype=\"length\" _length=\"5\">AMD64</SYSTEM.PROCESSOR_ARCHITECTURE>\r\n"
            "\t<SYSTEM.PROCESSOR_IDENTIFIER/>\r\n"
            "\t<SYSTEM.PROCESSOR_LEVEL _enctype=\"length\" _length=\"1\">6</SYSTEM.PROCESSOR_LEVEL>\r\n"
            "\t<SYSTEM.PROCESSOR_REVISION/>\r\n</Info>\r\n");
  qvtest::TempDir dir;
  qvtest::WriteFileBytes(dir.path() / "key", key);
  // openssl computes SHA-1 over the exact key bytes, outside our code. The pipeline keeps the
  // first 40 hex characters and uppercases them, and the shell output ends in a newline, hence fp
  // + "\n".
  const auto sha = qvtest::RunShell("openssl dgst -sha1 -r " + qvtest::ShellQuote((dir.path() / "key").string()) +
                                    " | cut -c1-40 | tr a-f A-F");
  EXPECT_EQ(fp + "\n", sha.output);
  // The environment XML is derived from the raw text alone.
  EXPECT_EQ(env, BuildEnvironmentXml(text));
}

TEST_F(TerminalInfo, OutsideTextCannotMoveTheFingerprint) {
  const std::string plain = Fingerprint();
  struct TInjection {
    int category;
    std::string text;
  };
  // Categories 2, 5 and 7 carry text that comes from outside the machine's fixed identity, here
  // laced with lines that look like section headers or keys.
  const TInjection injections[] = {
      {2, "---- MOTHERBOARD ----\r\nSerialNumber=X\r\n"},  // a network name with section markers
      {2, "wlan0\r\nSSID=a ---- VARIABLES ---- b\r\n"},
      {5, texts_[5] + "/mnt\r\nVolumeName=----\r\n\r\n"},  // a volume label
      {7, "---- HARDWARE ----\r\nMOTHERBOARD\r\nSerialNumber=forged\r\n"},
  };
  for (const TInjection& injection : injections) {
    // The texts are reset on each pass, so only the injected slot differs from the plain run.
    texts_ = kTexts;
    texts_[injection.category] = injection.text;
    EXPECT_EQ(Fingerprint(), plain) << injection.text;
  }
  // A value that changes one of the keys changes it.
  texts_ = kTexts;
  // This control shows that the comparison can fail: a real change to the drive serial does move
  // the fingerprint.
  texts_[5] = "/\r\nSerialNumber=4661\r\n";
  EXPECT_NE(Fingerprint(), plain);
}

TEST_F(TerminalInfo, CacheRules) {
  std::string fp;
  GetTerminalFingerprint(fp);
  // The first call reads the seven sources. The second is answered from the cache.
  GetTerminalFingerprint(fp);
  EXPECT_EQ(calls_, 7);  // computed once
  const std::string first = fp;
  // A later category 0 computes again and replaces the cache.
  texts_[1] = "MOTHERBOARD\r\nSerialNumber=SN-2\r\n";
  // A GetInfo request for category 0 reads the sources again (7 + 7 = 14) and stores the new
  // fingerprint. The following lookup then costs no calls.
  Respond("<Details>0</Details>");
  EXPECT_EQ(calls_, 14);
  GetTerminalFingerprint(fp);
  EXPECT_EQ(calls_, 14);
  EXPECT_NE(fp, first);
  // Other categories leave it alone.
  Respond("<Details>3</Details>");
  GetTerminalFingerprint(fp);
  // Category 3 reads a single source (14 + 1 = 15) and keeps the cached fingerprint.
  EXPECT_EQ(calls_, 15);
  // The library's end empties it.
  ClearFingerprintCache();
  GetTerminalFingerprint(fp);
  // After clearing, the next lookup computes again: 15 + 7 = 22.
  EXPECT_EQ(calls_, 22);
}

struct TResponseRow {
  const char* name;
  const char* request;
  // Rows with a response are compared byte for byte. Rows without one are parsed and compared with
  // a fresh category-0 pass.
  const char* response;  // nullptr: category 0 (checked by its parts)
};

// The rows show the following. A missing or non-numeric Details means category 0. Category 8 and
// -1 give an empty Details. "$7" is read as hexadecimal 7 and returns the share text. XML mode
// empties category 3's Details. Lowercase "xml" does not select that mode.
const TResponseRow kResponses[] = {
    {"missing", "", nullptr},
    {"not_a_number", "<Details>abc</Details>", nullptr},
    {"ip", "<Details>3</Details>",
     "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details>IPTEXT</Details>\r\n</Response>\r\n"},
    {"ip_xml", "<Details>3</Details><Mode>XML</Mode>",
     "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details/>\r\n</Response>\r\n"},
    {"eight", "<Details>8</Details>", "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details/>\r\n</Response>\r\n"},
    {"minus_one", "<Details>-1</Details>", "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details/>\r\n</Response>\r\n"},
    {"hex_number", "<Details>$7</Details>",
     "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details>SHARETEXT</Details>\r\n</Response>\r\n"},
    {"sockets_lower_mode", "<Details>4</Details><Mode>xml</Mode>",
     "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details>SOCKTEXT</Details>\r\n</Response>\r\n"},
};

class GetInfoResponse : public TerminalInfo, public testing::WithParamInterface<TResponseRow> {};

TEST_P(GetInfoResponse, Text) {
  const TResponseRow& row = GetParam();
  const std::string response = Respond(row.request);
  if (row.response) {
    EXPECT_EQ(response, row.response);
    return;
  }
  TXmlDoc doc;
  doc.SetXML(response);
  std::string text, env, key, fp;
  GetTerminalInfo(0, text, env, key, fp);
  // A category-0 answer has exactly ID, InfoID and Details, with no StaticID when no id file
  // exists.
  ASSERT_EQ(doc.NodeCount(), 3);
  EXPECT_EQ(doc.ValueAt("ID"), fp);
  EXPECT_EQ(fp.size(), 40u);
  EXPECT_EQ(doc.ValueAt("InfoID"), key);
  EXPECT_EQ(doc.ValueAt("Details"), text);
}

INSTANTIATE_TEST_SUITE_P(Rows, GetInfoResponse, testing::ValuesIn(kResponses), qvtest::RowName{});

TEST_F(TerminalInfo, StaticIdWhenTheIdFileReads) {
  // The path macro is expanded first, then mapped from its Windows form onto the test drive.
  const fs::path id = Host(ExpandPathMacros(kTerminalIdFile));
  fs::create_directories(id.parent_path());
  // The explicit length keeps the embedded NUL. The bytes come back as uppercase hex, 00FF10,
  // after Details, even for a category that returns nothing.
  qvtest::WriteFileBytes(id, std::string("\x00\xFF\x10", 3));
  EXPECT_EQ(Respond("<Details>8</Details>"),
            "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details/>\r\n\t<StaticID>00FF10</StaticID>\r\n</Response>\r\n");
  TXmlDoc doc;
  // In XML mode, category 0's Details holds the environment XML rather than the raw text.
  doc.SetXML(Respond("<Details>0</Details><Mode>XML</Mode>"));
  EXPECT_EQ(doc.ValueAt("StaticID"), "00FF10");
  std::string text, env, key, fp;
  GetTerminalInfo(0, text, env, key, fp);
  EXPECT_EQ(doc.ValueAt("Details"), env);
}

// An id that another account could have written is not this terminal's: GetInfo shows none.
TEST_F(TerminalInfo, NoStaticIdFromAFileThatAnotherAccountCouldHaveWritten) {
  const fs::path id = Host(ExpandPathMacros(kTerminalIdFile));
  fs::create_directories(id.parent_path());
  qvtest::WriteFileBytes(id, std::string("\x00\xFF\x10", 3));
  const std::string none = "<Response>\r\n\t<ID/>\r\n\t<InfoID/>\r\n\t<Details/>\r\n</Response>\r\n";
  // A file that other accounts may write hides the StaticID. Removing that bit brings it back.
  fs::permissions(id, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(Respond("<Details>8</Details>"), none);
  fs::permissions(id, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_NE(Respond("<Details>8</Details>"), none);
  // Changing ownership needs root, so runs without root stop here.
  if (geteuid() != 0) return;
  // The file and then its folder are each given to another account in turn. lchown hands each back
  // to root, so the next pass and the final check start from a root-owned file.
  for (const fs::path& given : {id, id.parent_path()}) {
    SCOPED_TRACE(given);
    qvtest::GiveToOtherAccount(given);
    EXPECT_EQ(Respond("<Details>8</Details>"), none);
    ASSERT_EQ(lchown(given.c_str(), 0, 0), 0);
  }
  EXPECT_NE(Respond("<Details>8</Details>"), none);
}

}  // namespace
}  // namespace qv

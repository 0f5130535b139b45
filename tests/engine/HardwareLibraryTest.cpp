// Information library 1 and the engine's call of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/UnitSystemCollectors.h"
#include "engine/info1/HardwareInfo.h"
#include "platform/PlatformSystemInfo.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

// The fixture tree that ReadHardware reads instead of the live system; CallHelperLibrary later
// takes this path plus a slash as a folder that exists but holds no library.
const std::string kMachine = std::string(QV_FIXTURES_DIR) + "/sysinfo/machine";

// BuildType comes from platform::MachineName rather than the fixture, so the expected text is
// built at run time; groups are a name line, key=value lines, all ended by CRLF, and an empty CRLF
// line between groups.
TEST(HardwareText, GroupsOfATree) {
  // A line break inside an attribute cannot open a group of its own.
  EXPECT_EQ(info1::FormatHardware(info1::ReadHardware(kMachine)),
            "MOTHERBOARD\r\nSerialNumber=BSN-0042\r\nManufacturer=Board Maker\r\nProduct=B-100\r\nModel=1.0\r\n"
            "\r\nOS\r\nBuildType=" + platform::MachineName() +
                "\r\nManufacturer=debian\r\nName=Debian GNU/Linux 13 (trixie)\r\n"
                "SerialNumber=0123456789abcdef0123456789abcdef\r\n"
                "\r\nBIOS\r\nBIOSVersion=2.17\r\nDescription=03/14/2024\r\nManufacturer=Firmware Maker\r\n"
                "Name=Workstation 9\r\nSerialNumber=PSN-7  MOTHERBOARD\r\nVersion=\r\n");
}

TEST(HardwareText, OsReleaseValues) {
  // Single quotes around a value are stripped.
  EXPECT_EQ(info1::OsReleaseValue("ID=debian\nNAME='X Y'\n", "NAME"), "X Y");
  // The key must match whole, so "ID" does not match inside "VERSION_ID" and the result is empty.
  EXPECT_EQ(info1::OsReleaseValue("VERSION_ID=1\n", "ID"), "");
  // A double quote with no closing partner stays in the value, while the trailing CR is not part
  // of it.
  EXPECT_EQ(info1::OsReleaseValue("ID=\"a\r\n", "ID"), "\"a");
}

// The folder of the built engine library with a trailing slash, the form CallHelperLibrary is
// given as its folder argument.
std::string EngineFolder() { return std::filesystem::path(QV_QVLOCAL_FILE).parent_path().string() + "/"; }

TEST(HelperLibrary, FromTheEnginesFolderOnly) {
  const std::string text = CallHelperLibrary(1, EngineFolder());
  // 13 is the length of "MOTHERBOARD" (11) plus CRLF (2), so the text must open with the board
  // group.
  EXPECT_EQ(text.substr(0, 13), "MOTHERBOARD\r\n");
  EXPECT_NE(text.find("\r\nOS\r\nBuildType=" + platform::MachineName() + "\r\n"), std::string::npos) << text;
  // No second library, no folder, a folder without the library, a name without a folder.
  EXPECT_EQ(CallHelperLibrary(2, EngineFolder()), "");
  EXPECT_EQ(CallHelperLibrary(1, ""), "");
  EXPECT_EQ(CallHelperLibrary(1, kMachine + "/"), "");
  EXPECT_EQ(CallHelperLibrary(1, "relative"), "");
}

// One misbehaving helper: name is the test's suffix, number selects the library in QV_HELPERS_DIR,
// text is what CallHelperLibrary must return for it.
struct THelperRow {
  const char* name;
  int number;
  const char* text;
};

const THelperRow kHelperRows[] = {
    {"execute_raises", 3, "Call error: no hardware"},
    {"read_raises", 4, "Read error: buffer gone - 12 Bytes"},
    {"size_past_the_cap", 5, "Call error: text of 67108865 bytes"},
    {"no_text", 6, ""},
    {"good", 7, "probe text"},
    {"no_read_entry", 8, ""},
};

class MisbehavingLibrary : public testing::TestWithParam<THelperRow> {};

TEST_P(MisbehavingLibrary, Text) { EXPECT_EQ(CallHelperLibrary(GetParam().number, QV_HELPERS_DIR), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Rows, MisbehavingLibrary, testing::ValuesIn(kHelperRows), qvtest::RowName{});

TEST(HelperLibrary, FreedAfterEveryCall) {
  // The probe answers its text only on the first call after a load.
  EXPECT_EQ(CallHelperLibrary(7, QV_HELPERS_DIR), "probe text");
  // The same text a second time shows the library was unloaded and loaded again between calls; a
  // library kept loaded would give a different answer.
  EXPECT_EQ(CallHelperLibrary(7, QV_HELPERS_DIR), "probe text");
}

}  // namespace
}  // namespace qv

// The category texts, their document form and the hardware-key document.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/UnitSystemInformation.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

struct TIpRow {
  const char* name;
  const char* input;
  const char* lines;
};

// Unindented lines are headings cut at their first colon, which turns "Time3=00:00:00.016" into
// "Time3=00"; an indented line with no key repeats the previous key; a whitespace line gives a
// blank line after an item but nothing after a heading; only CR/LF splits lines.
const TIpRow kIpRows[] = {
    {"heading_cut_at_colon", "Ethernet adapter eth0:\r\n", "\r\nEthernet adapter eth0\r\n"},
    {"dot_leaders", "   IP Routing Enabled. . . . . . . . : No\r\n", "IP Routing Enabled=No\r\n"},
    {"value_with_colons", "   IPv6 Address. . . : fe80::1%2\r\n", "IPv6 Address=fe80::1%2\r\n"},
    {"continuation", "   DNS Servers . . . : 10.0.0.1\r\n                       10.0.0.2\r\n",
     "DNS Servers=10.0.0.1\r\nDNS Servers=10.0.0.2\r\n"},
    {"blank_after_item", "   Host Name . . : h\r\n   \r\nX:\r\n", "Host Name=h\r\n\r\n\r\nX\r\n"},
    {"blank_after_heading", "X:\r\n   \r\n", "\r\nX\r\n"},
    {"empty_lines_vanish", "A:\r\n\r\n\r\n   k : v\r\n", "\r\nA\r\nk=v\r\n"},
    // Lone LF does not split: the whole text is one item line.
    {"lf_only", "   a . : 1\n   b . : 2\n", "a=1\n   b . : 2\r\n"},
    {"time_line", "\r\nTime3=00:00:00.016\r\n", "\r\nTime3=00\r\n"},
};

class IpConfig : public testing::TestWithParam<TIpRow> {};
TEST_P(IpConfig, Lines) { EXPECT_EQ(FormatIpConfig(GetParam().input), GetParam().lines); }
INSTANTIATE_TEST_SUITE_P(Rows, IpConfig, testing::ValuesIn(kIpRows), qvtest::RowName{});

// Places the nodes built from the text under a root element R and returns the document as XML.
std::string Nodes(const std::string& Text) {
  TXmlDoc root("R");
  TextToInfoNodes(&root, Text);
  return root.XML();
}

struct TNodesRow {
  const char* name;
  const char* text;
  const char* xml;
};

// A line without '=' opens a group for the items after it; captions stay untrimmed while values
// are trimmed and split at the first '='; a line starting with '=' has no caption and keeps the
// whole line as its value; space, '=', ':' and '\' are written as character references.
const TNodesRow kNodesRows[] = {
    {"item_before_group", "a=1\r\nG\r\nb=2\r\n",
     "<R>\r\n\t<Tag Caption=\"a\" Value=\"1\"/>\r\n\t<Tag Caption=\"G\">\r\n\t\t<Tag Caption=\"b\" Value=\"2\"/>\r\n"
     "\t</Tag>\r\n</R>\r\n"},
    {"captions_untrimmed", "X \r\n k = v \r\n",
     "<R>\r\n\t<Tag Caption=\"X&#x20;\">\r\n\t\t<Tag Caption=\"&#x20;k&#x20;\" Value=\"v\"/>\r\n\t</Tag>\r\n</R>\r\n"},
    {"value_keeps_later_equals", "A=b=c\r\n", "<R>\r\n\t<Tag Caption=\"A\" Value=\"b&#x3D;c\"/>\r\n</R>\r\n"},
    {"hidden_entry", "=C:=C:\\\r\n", "<R>\r\n\t<Tag Value=\"&#x3D;C&#x3A;&#x3D;C&#x3A;&#x5C;\"/>\r\n</R>\r\n"},
    {"blank_lines_skipped", "  \r\n\r\n", "<R/>\r\n"},
};

class InfoNodes : public testing::TestWithParam<TNodesRow> {};
TEST_P(InfoNodes, Document) { EXPECT_EQ(Nodes(GetParam().text), GetParam().xml); }
INSTANTIATE_TEST_SUITE_P(Rows, InfoNodes, testing::ValuesIn(kNodesRows), qvtest::RowName{});

TEST(EnvironmentXml, SectionsSplitReuseAndEnd) {
  // Text without any "---- NAME ----" marker gives an empty document element.
  EXPECT_EQ(BuildEnvironmentXml("no marker at all"), "<EnvironmentInformation/>\r\n");
  // A marker with nothing after it ends the parse.
  EXPECT_EQ(BuildEnvironmentXml("---- A ----\r\nx=1\r\n----   "),
            "<EnvironmentInformation>\r\n\t<A>\r\n\t\t<Tag Caption=\"x\" Value=\"1\"/>\r\n\t</A>\r\n"
            "</EnvironmentInformation>\r\n");
  // The same name twice fills one section; a marker inside a body starts a section named by what follows.
  EXPECT_EQ(BuildEnvironmentXml("---- A ----\r\nx=1\r\n---- B ----\r\ny=2 ---- C ---- z=3\r\n---- A ----\r\nw=4\r\n"),
            "<EnvironmentInformation>\r\n\t<A>\r\n\t\t<Tag Caption=\"x\" Value=\"1\"/>\r\n"
            "\t\t<Tag Caption=\"w\" Value=\"4\"/>\r\n\t</A>\r\n\t<B>\r\n\t\t<Tag Caption=\"y\" Value=\"2\"/>\r\n\t</B>\r\n"
            "\t<C>\r\n\t\t<Tag Caption=\"&#x20;z\" Value=\"3\"/>\r\n\t</C>\r\n</EnvironmentInformation>\r\n");
}

TEST(EnvironmentXml, IpTimeLineIsAnItemCutAtItsColon) {
  // The time line in the IP section gets the same colon cut as the time_line row of
  // FormatIpConfig, leaving the item Time3 with value "00".
  const std::string xml = BuildEnvironmentXml("---- IP ----\r\n\r\nA:\r\n   k . : v\r\n\r\n\r\nTime3=00:00:00.016\r\n");
  EXPECT_NE(xml.find("<Tag Caption=\"Time3\" Value=\"00\"/>"), std::string::npos) << xml;
}

// The "Info" text for the nineteen keys, given the values found (nullptr: none).
std::string InfoText(const std::array<const char*, 19>& Values) {
  // The order in which the keys appear in the Info document.
  static const char* const kKeys[] = {
      "MOTHERBOARD.SerialNumber", "MOTHERBOARD.Manufacturer", "MOTHERBOARD.Product", "MOTHERBOARD.Model",
      "OS.BuildType", "OS.Manufacturer", "OS.Name", "OS.SerialNumber", "BIOS.BIOSVersion", "BIOS.Description",
      "BIOS.Manufacturer", "BIOS.Name", "BIOS.SerialNumber", "BIOS.Version", "SYSTEMDRIVE.SerialNumber",
      "SYSTEM.PROCESSOR_ARCHITECTURE", "SYSTEM.PROCESSOR_IDENTIFIER", "SYSTEM.PROCESSOR_LEVEL",
      "SYSTEM.PROCESSOR_REVISION"};
  std::string text = "<Info>\r\n";
  for (int i = 0; i < 19; ++i) {
    const std::string key = kKeys[i];
    // A null value gives an empty element; an empty string gives _length="0"; otherwise _length is
    // the byte count of the value.
    if (!Values[i])
      text += "\t<" + key + "/>\r\n";
    else if (!*Values[i])
      text += "\t<" + key + " _enctype=\"length\" _length=\"0\"/>\r\n";
    else
      text += "\t<" + key + " _enctype=\"length\" _length=\"" + std::to_string(std::string(Values[i]).size()) + "\">" +
              Values[i] + "</" + key + ">\r\n";
  }
  return text + "</Info>\r\n";
}

// Marks a key that the expected Info document lists without a value.
constexpr const char* kNone = nullptr;

// Only SYSTEMDRIVE.SerialNumber, the serial of the drive named by SystemDrive ("/" here), and the
// processor keys from VARIABLES are filled; PROCESSOR_IDENTIFIER and PROCESSOR_REVISION stay empty
// because the text lacks them.
TEST(HardwareKey, WithoutTheHardwareLibraryOnlyDriveAndProcessor) {
  const std::string text =
      "---- HARDWARE ----\r\n\r\n\r\n\r\nTime1=\r\n"
      "---- DRIVES ----\r\n\r\n/\r\nDriveType=Fixed\r\nSerialNumber=305419896\r\n\r\n\r\n\r\nTime5=\r\n"
      "---- VARIABLES ----\r\n\r\nSYSTEM\r\nSystemDrive=/\r\nPROCESSOR_ARCHITECTURE=AMD64\r\nPROCESSOR_LEVEL=6\r\n"
      "\r\nCUSTOM\r\nCLOCK=x\r\n\r\nTime6=\r\n";
  EXPECT_EQ(BuildHardwareKey(BuildEnvironmentXml(text)),
            InfoText({kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                      "305419896", "AMD64", kNone, "6", kNone}));
  // No drive serial: the key still carries its encoding, with length 0.
  EXPECT_EQ(BuildHardwareKey("<EnvironmentInformation/>\r\n"),
            InfoText({kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                      "", kNone, kNone, kNone, kNone}));
}

// Keys match ignoring case and the later one wins, so B replaces A; unknown keys such as Colour
// are dropped.
TEST(HardwareKey, LaterWinsCaseIgnoredUnknownIgnored) {
  const std::string text =
      "---- HARDWARE ----\r\n\r\nMOTHERBOARD\r\nSerialNumber=A\r\nserialnumber=B\r\nColour=red\r\n"
      "OS\r\nName=Linux\r\nBIOS\r\nVersion=1.0\r\n"
      // Neither a processor key nor the system drive can come from the hardware section.
      "SYSTEM\r\nPROCESSOR_LEVEL=99\r\nSYSTEMDRIVE\r\nSerialNumber=1\r\n\r\nTime1=\r\n"
      "---- VARIABLES ----\r\n\r\nSYSTEM\r\nSystemDrive=/boot\r\nPROCESSOR_LEVEL=6\r\n"
      // Nor a board key from the variables.
      "MOTHERBOARD\r\nSerialNumber=forged\r\n\r\nTime6=\r\n"
      "---- DRIVES ----\r\n\r\n/\r\nSerialNumber=7\r\n\r\n/boot\r\nDriveType=Fixed\r\n\r\nTime5=\r\n";
  // SystemDrive=/boot selects the /boot drive, which has no serial, so the key is empty with
  // length 0 rather than 7 from "/".
  EXPECT_EQ(BuildHardwareKey(BuildEnvironmentXml(text)),
            InfoText({"B", kNone, kNone, kNone, kNone, kNone, "Linux", kNone, kNone, kNone, kNone, kNone, kNone, "1.0",
                      "", kNone, kNone, "6", kNone}));
}

// Sources that answer fixed texts and a clock that steps 16 ms per reading.
struct TFakeSources {
  // Indexed by category number; category 0 is never asked for in the run below.
  std::array<std::string, 8> Texts;
  int Throwing = 0;
  int64_t Tick = 0;
  int Calls = 0;
  // Both lambdas capture this, so the fake must outlive the installed sources; the test reinstalls
  // empty sources before fake goes out of scope.
  TSystemSources Sources() {
    return {[this](uint8_t c) -> std::string {
              ++Calls;
              if (c == Throwing) throw std::runtime_error("source failed");
              return Texts[c];
            },
            [this] { return Tick += 8; }};
  }
};

TEST(Category0, JoinsEverySectionWithItsTime) {
  TFakeSources fake;
  fake.Texts = {"", "H=1", "", "", "", "D", "V", "S"};
  // Category 4 throws, and its section holds "Error: source failed" instead of stopping the join.
  fake.Throwing = 4;
  SetSystemSources(fake.Sources());
  const std::string text = GetSystemInformation(0);
  SetSystemSources({});
  // An empty source text still gets its heading, blank lines and time line, as WIFI and IP show.
  EXPECT_EQ(text,
            "---- HARDWARE ----\r\n\r\nH=1\r\n\r\nTime1=00:00:00.008\r\n"
            "---- WIFI ----\r\n\r\n\r\n\r\nTime2=00:00:00.008\r\n"
            "---- IP ----\r\n\r\n\r\n\r\nTime3=00:00:00.008\r\n"
            "---- SOCKETS ----\r\n\r\nError: source failed\r\n\r\nTime4=00:00:00.008\r\n"
            "---- DRIVES ----\r\n\r\nD\r\n\r\nTime5=00:00:00.008\r\n"
            "---- VARIABLES ----\r\n\r\nV\r\n\r\nTime6=00:00:00.008\r\n"
            "---- SHARES ----\r\n\r\nS\r\n\r\nTime7=00:00:00.008\r\n");
  // Category 8 lies past the seven sections and yields an empty text.
  EXPECT_EQ(GetSystemInformation(8), "");
}

}  // namespace
}  // namespace qv

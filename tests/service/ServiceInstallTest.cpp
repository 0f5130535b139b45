// The service's configuration, switches and unit: names, start types, the unit file's text, and
// installing into and removing from a unit folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/PlatformPaths.h"
#include "service/ServMain.h"
#include "service/UnitServiceUnit.h"
#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A service folder: its program's path and configuration, and a unit folder of its own.
class ServiceFolder : public testing::Test {
protected:
  // Both folders must exist: Configure writes into bin, and the tests list Units with calls that
  // throw on a missing folder.
  void SetUp() override {
    fs::create_directories(Dir.path() / "bin");
    fs::create_directories(Units);
  }
  // Restores the source name read when the fixture was built, so a change made in one test does
  // not reach the next.
  void TearDown() override { platform::SetEventSourceName(SourceName); }

  // Written as qvService.XML beside the program, the file ConfigFileOf derives from ProgramFile.
  void Configure(const std::string& Document) { qvtest::WriteFileBytes(Dir.path() / "bin" / "qvService.XML", Document); }

  std::string ProgramFile() const { return platform::FromHostPath((Dir.path() / "bin" / "qvService").string()); }

  // Keeps error events only, so Errors counts failures alone.
  TSupervisorParts LoggingParts() {
    TSupervisorParts Parts;
    Parts.Log = [this](platform::EventType Type, const std::string& Text) {
      if (Type == platform::EventType::Error) Errors.push_back(Text);
    };
    return Parts;
  }

  // Runs the program block with Args; the messages it reports are kept.
  int RunProgram(const std::vector<std::string>& Args) {
    TSrvMain SrvMain(ProgramFile(), LoggingParts(), Stop);
    // Messages holds one run's reports while Errors gathers over every run of a test: in
    // OnlyAComponentNameMakesAService the /INSTALL run reports and the later plain run logs the
    // one error.
    Messages.clear();
    return RunServiceProgram(SrvMain, Stop, ReadServiceSwitches(Args),
                             [this](bool IsError, const std::string& Text) { Messages.push_back({IsError, Text}); });
  }

  // For qvTest this is units/qvTest.service in the test's own folder.
  fs::path UnitFile(const std::string& Name) const { return Units / (Name + ".service"); }
  fs::path WantsLink(const std::string& Name) const { return Units / "multi-user.target.wants" / (Name + ".service"); }

  const std::string SourceName = platform::EventSourceName();
  qvtest::TempDir Dir;
  // Members are built in declaration order, so Dir exists before Units is derived from it and
  // Units before UnitFolder points QV_SERVICE_UNIT_DIR at it.
  fs::path Units = Dir.path() / "units";
  qvtest::ScopedEnv UnitFolder{"QV_SERVICE_UNIT_DIR", Units.string()};
  TStopSignal Stop;
  std::vector<std::pair<bool, std::string>> Messages;
  std::vector<std::string> Errors;
};

struct TNameCase {
  const char* name;
  std::string document;
  bool valid;
};

class ServiceName : public ServiceFolder, public testing::WithParamInterface<TNameCase> {};

// A valid name is taken unchanged; an invalid one makes both install and run fail with status 1,
// leaving Units empty, with one error report and one logged error.
TEST_P(ServiceName, OnlyAComponentNameMakesAService) {
  Configure(GetParam().document);
  TSrvMain SrvMain(ProgramFile(), LoggingParts(), Stop);
  EXPECT_EQ(SrvMain.ServiceCreate(), GetParam().valid) << SrvMain.Error;
  EXPECT_EQ(SrvMain.Error.empty(), GetParam().valid);
  if (GetParam().valid) {
    EXPECT_EQ(SrvMain.Name, SrvMain.Config->PropValue("Name"));
  } else {
    EXPECT_EQ(RunProgram({"/INSTALL"}), 1);
    EXPECT_TRUE(fs::is_empty(Units)) << "nothing is installed";
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].first);
    EXPECT_EQ(RunProgram({}), 1) << "nor run";
    EXPECT_EQ(Errors.size(), 1u);
  }
}

// Only names of ASCII letters, digits and underscores with no digit first are accepted. The slash
// row uses the reference &#x2F;, so the slash appears only after XML decoding, and a declaration
// before the element refuses the whole document.
const TNameCase kNames[] = {
    {"letters_digits_underscore", "<C Name=\"svc_1\"/>", true},
    {"underscore_first", "<C Name=\"_svc\"/>", true},
    {"digit_first", "<C Name=\"1svc\"/>", false},
    {"dash", "<C Name=\"a-b\"/>", false},
    {"dot", "<C Name=\"a.service\"/>", false},
    {"slash", "<C Name=\"..&#x2F;x\"/>", false},
    {"empty", "<C Name=\"\"/>", false},
    {"missing", "<C Shell=\"x\"/>", false},
    {"declaration_first", "<?xml version=\"1.0\"?><C Name=\"svc\"/>", false},
    {"letter_outside_ascii", "<C Name=\"sv\xE9\"/>", false},
};
INSTANTIATE_TEST_SUITE_P(Rows, ServiceName, testing::ValuesIn(kNames), qvtest::RowName{});

// One TSrvMain asked twice: its Error follows what it reads each time, first a file that cannot be
// read, then one with a declaration.
TEST_F(ServiceFolder, ErrorSaysWhyTheServiceHasNoName) {
  TSrvMain SrvMain(ProgramFile(), LoggingParts(), Stop);
  EXPECT_FALSE(SrvMain.ServiceCreate());
  EXPECT_NE(SrvMain.Error.find("cannot be read"), std::string::npos) << SrvMain.Error;
  Configure("<?xml version=\"1.0\"?>\n<C Name=\"svc\"/>");
  EXPECT_FALSE(SrvMain.ServiceCreate());
  EXPECT_NE(SrvMain.Error.find("declaration"), std::string::npos) << SrvMain.Error;
}

struct TAutoCase {
  const char* name;
  std::string attribute;
  bool automatic;
};

class StartType : public ServiceFolder, public testing::WithParamInterface<TAutoCase> {};

// Install with the dash switch leaves a wants link exactly when Auto read as true.
TEST_P(StartType, AutoReadsAsABoolean) {
  Configure("<C Name=\"svc\"" + GetParam().attribute + "/>");
  TSrvMain SrvMain(ProgramFile(), LoggingParts(), Stop);
  ASSERT_TRUE(SrvMain.ServiceCreate());
  EXPECT_EQ(SrvMain.AutoStart, GetParam().automatic);
  ASSERT_EQ(RunProgram({"-install"}), 0);
  EXPECT_EQ(fs::is_symlink(WantsLink("svc")), GetParam().automatic);
}

// Only 0, an empty value, a missing attribute, F and false read as false; yes, 1, -3 and even
// false x read as true.
const TAutoCase kAuto[] = {
    {"zero", " Auto=\"0\"", false},        {"empty", " Auto=\"\"", false},      {"missing", "", false},
    {"F", " Auto=\"F\"", false},           {"false", " Auto=\"false\"", false}, {"yes", " Auto=\"yes\"", true},
    {"one", " Auto=\"1\"", true},          {"minus_three", " Auto=\"-3\"", true},
    {"false_x", " Auto=\"false x\"", true},
};
INSTANTIATE_TEST_SUITE_P(Rows, StartType, testing::ValuesIn(kAuto), qvtest::RowName{});

// %n becomes %%n, CR LF becomes two blanks and the trailing backslash becomes two; byte 0xE9
// becomes UTF-8 C3 A9, the program is quoted for its blank, and the unit passes its name in
// QV_SERVICE_NAME.
TEST(ServiceUnit, TextOfAUnitWithADescriptionToSanitiseAndAProgramWithABlank) {
  TServiceUnit Unit;
  Unit.Name = "qvTest";
  Unit.DisplayName = "Test \xE9";
  Unit.Description = "Keeps %n running\r\nsecond line\\";
  Unit.Program = "/opt/my qv/qvService";
  std::string Text;
  ASSERT_TRUE(ServiceUnitText(Unit, Text));
  EXPECT_EQ(Text,
            "[Unit]\n"
            "Description=Keeps %%n running  second line\\\\\n"
            "X-DisplayName=Test \xC3\xA9\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/my qv/qvService\"\n"
            "KillMode=mixed\n"
            "Environment=QV_SERVICE_NAME=qvTest\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

struct TValueCase {
  const char* name;
  std::string text, value;
};

class UnitValueOf : public testing::TestWithParam<TValueCase> {};

TEST_P(UnitValueOf, StaysOneLineAndMeansItself) { EXPECT_EQ(UnitValue(GetParam().text), GetParam().value); }

// % is doubled, and CR, LF, tab, NUL and DEL each become one blank. An odd trailing run of
// backslashes gains one (one gives two, three give four), while an even run or an inner backslash
// stays, so no value ends in a lone backslash that systemd would read as a line continuation.
// Bytes above 0x7F become UTF-8.
const TValueCase kValues[] = {
    {"plain", "a b", "a b"},
    {"specifier", "100%", "100%%"},
    {"line_breaks_and_tab", "a\r\nb\tc", "a  b c"},
    {"nul_and_delete", std::string("a\0b\x7F", 4), "a b "},
    {"trailing_backslash", "a\\", "a\\\\"},
    {"escaped_trailing_backslash", "a\\\\", "a\\\\"},
    {"three_trailing_backslashes", "a\\\\\\", "a\\\\\\\\"},
    {"inner_backslash", "a\\b", "a\\b"},
    {"code_page_letters", "\xE7\x80", "\xC3\xA7\xE2\x82\xAC"},
};
INSTANTIATE_TEST_SUITE_P(Rows, UnitValueOf, testing::ValuesIn(kValues), qvtest::RowName{});

// Put in double quotes, with a backslash before each quote and backslash, $ as $$ and % as %%: /a
// b/"q"\$HOME%i gives "/a b/\"q\"\\$$HOME%%i". A line break makes the call fail.
TEST(ServiceUnit, CommandWordEscapesWhatSystemdWouldReadOtherwise) {
  std::string Word;
  ASSERT_TRUE(UnitCommandWord("/a b/\"q\"\\$HOME%i", Word));
  EXPECT_EQ(Word, "\"/a b/\\\"q\\\"\\\\$$HOME%%i\"");
  EXPECT_FALSE(UnitCommandWord("/a\nb", Word));
}

// Switch case does not matter. Install leaves the unit, readable by others, and a wants link to
// its full path; uninstall removes both; a second uninstall fails with status 1, saying not
// installed.
TEST_F(ServiceFolder, InstallWritesTheUnitAndUninstallRemovesItAndItsLink) {
  Configure("<C Name=\"qvTest\" DisplayName=\"Test\" Description=\"Keeps the program running\" Auto=\"1\"/>");
  ASSERT_EQ(RunProgram({"/install"}), 0);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_FALSE(Messages[0].first);
  const std::string Text = qvtest::ReadFileBytes(UnitFile("qvTest"));
  EXPECT_NE(Text.find("\nDescription=Keeps the program running\n"), std::string::npos) << Text;
  EXPECT_NE(Text.find("\nExecStart=\"" + (Dir.path() / "bin" / "qvService").string() + "\"\n"), std::string::npos)
      << Text;
  EXPECT_NE(Text.find("\nKillMode=mixed\n"), std::string::npos);
  ASSERT_TRUE(fs::is_symlink(WantsLink("qvTest")));
  EXPECT_EQ(fs::read_symlink(WantsLink("qvTest")), UnitFile("qvTest"));
  EXPECT_EQ(fs::status(UnitFile("qvTest")).permissions() & fs::perms::others_read, fs::perms::others_read);
  // Besides folders only the unit may remain, so nothing written on the way is left.
  for (const auto& Entry : fs::directory_iterator(Units))
    EXPECT_TRUE(Entry.path() == UnitFile("qvTest") || Entry.is_directory()) << "left behind: " << Entry.path();

  ASSERT_EQ(RunProgram({"/UNINSTALL"}), 0);
  EXPECT_FALSE(fs::exists(UnitFile("qvTest")));
  EXPECT_FALSE(fs::is_symlink(WantsLink("qvTest")));

  EXPECT_EQ(RunProgram({"/Uninstall"}), 1) << "there is nothing left to remove";
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_TRUE(Messages[0].first);
  EXPECT_NE(Messages[0].second.find("not installed"), std::string::npos) << Messages[0].second;
}

// A unit of the configured name already there is kept byte for byte, with no link and an already
// installed report.
TEST_F(ServiceFolder, InstallNeverReplacesAUnitOfTheSameName) {
  qvtest::WriteFileBytes(UnitFile("sshd"), "[Unit]\nDescription=someone else's\n");
  Configure("<C Name=\"sshd\" Auto=\"1\"/>");
  EXPECT_EQ(RunProgram({"/INSTALL"}), 1);
  EXPECT_EQ(qvtest::ReadFileBytes(UnitFile("sshd")), "[Unit]\nDescription=someone else's\n");
  EXPECT_FALSE(fs::exists(WantsLink("sshd")));
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_NE(Messages[0].second.find("already installed"), std::string::npos) << Messages[0].second;
}

// The unit written before the failed link is removed again; the blocking file is the one entry
// left.
TEST_F(ServiceFolder, FailedInstallLeavesNothing) {
  // The wants folder's place is taken by a file, so the link cannot be made.
  qvtest::WriteFileBytes(Units / "multi-user.target.wants", "");
  Configure("<C Name=\"qvTest\" Auto=\"1\"/>");
  EXPECT_EQ(RunProgram({"/INSTALL"}), 1);
  EXPECT_FALSE(fs::exists(UnitFile("qvTest")));
  size_t Entries = 0;
  for ([[maybe_unused]] const auto& Entry : fs::directory_iterator(Units)) ++Entries;
  EXPECT_EQ(Entries, 1u);
}

// Either sign silences both the success and the failures: the repeated install and the uninstall
// refused for the name 1x.
TEST_F(ServiceFolder, SilentReportsNothingEitherWay) {
  Configure("<C Name=\"qvTest\"/>");
  EXPECT_EQ(RunProgram({"/INSTALL", "-silent"}), 0);
  EXPECT_TRUE(Messages.empty());
  EXPECT_TRUE(fs::exists(UnitFile("qvTest")));
  EXPECT_EQ(RunProgram({"/INSTALL", "/SILENT"}), 1);
  EXPECT_TRUE(Messages.empty());
  Configure("<C Name=\"1x\"/>");
  EXPECT_EQ(RunProgram({"/UNINSTALL", "/SILENT"}), 1);
  EXPECT_TRUE(Messages.empty());
}

// Uninstall alone would return 1 here, as nothing is installed; status 0 and the unit show that
// install was taken.
TEST_F(ServiceFolder, InstallIsTestedBeforeUninstall) {
  Configure("<C Name=\"qvTest\"/>");
  EXPECT_EQ(RunProgram({"/UNINSTALL", "/INSTALL"}), 0);
  EXPECT_TRUE(fs::exists(UnitFile("qvTest")));
}

// The run refuses when QV_SERVICE_NAME, which the unit sets to its own name, holds another, and
// its one error names that other.
TEST_F(ServiceFolder, ServiceInstalledUnderAnotherNameDoesNotRun) {
  Configure("<C Name=\"qvTest\" Shell=\"x\"/>");
  qvtest::ScopedEnv Installed("QV_SERVICE_NAME", "qvOther");
  EXPECT_EQ(RunProgram({}), 1);
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("qvOther"), std::string::npos) << Errors[0];
}

TEST_F(ServiceFolder, WrittenUnitPassesSystemdsCheck) {
  if (qvtest::RunShell("command -v systemd-analyze").exitCode != 0) GTEST_SKIP() << "systemd-analyze is not installed";
  // The unit's program must exist for the check.
  fs::copy_file("/bin/true", Dir.path() / "bin" / "qvService");
  // A percent sign, a backslash, CR LF as character references and a trailing backslash: UnitValue
  // must rewrite each for the check to pass.
  Configure("<C Name=\"qvTest\" Description=\"100% of a \\ test&#x0D;&#x0A;x\\\" Auto=\"yes\"/>");
  ASSERT_EQ(RunProgram({"/INSTALL"}), 0);
  // Stderr joins the output and only warnings and worse show; a warning naming the unit fails the
  // test just as a nonzero status does.
  const auto Checked = qvtest::RunShell("SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no " +
                                        qvtest::ShellQuote(UnitFile("qvTest").string()) + " 2>&1");
  EXPECT_EQ(Checked.exitCode, 0) << Checked.output;
  EXPECT_EQ(Checked.output.find("qvTest.service"), std::string::npos) << Checked.output;
}

struct TSwitchCase {
  const char* name;
  std::vector<std::string> args;
  bool install, uninstall, silent, help, version;
  std::optional<std::string> unknown;  // the first argument that is no switch
};

class Switches : public testing::TestWithParam<TSwitchCase> {};

TEST_P(Switches, DashOrSlashInAnyCaseAndNothingElse) {
  const TServiceSwitches S = ReadServiceSwitches(GetParam().args);
  EXPECT_EQ(S.Install, GetParam().install);
  EXPECT_EQ(S.Uninstall, GetParam().uninstall);
  EXPECT_EQ(S.Silent, GetParam().silent);
  EXPECT_EQ(S.Help, GetParam().help);
  EXPECT_EQ(S.Version, GetParam().version);
  EXPECT_EQ(S.Unknown, GetParam().unknown);
}

// A switch is / or one - followed by the exact word in any case, and may repeat; --help and
// --version count only in lower case. A bare, longer or misspelt word, a lone sign or an empty
// string goes to Unknown, which keeps the first one only.
const TSwitchCase kSwitches[] = {
    {"none", {}, false, false, false, false, false, std::nullopt},
    {"slash_install", {"/INSTALL"}, true, false, false, false, false, std::nullopt},
    {"dash_mixed_case", {"-InStAlL"}, true, false, false, false, false, std::nullopt},
    {"uninstall_silent", {"/uninstall", "-SILENT"}, false, true, true, false, false, std::nullopt},
    {"silent_alone", {"/silent"}, false, false, true, false, false, std::nullopt},
    {"twice", {"/INSTALL", "-install"}, true, false, false, false, false, std::nullopt},
    {"help", {"--help"}, false, false, false, true, false, std::nullopt},
    {"version", {"--version"}, false, false, false, false, true, std::nullopt},
    {"without_sign", {"install", "silent"}, false, false, false, false, false, "install"},
    {"double_dash", {"--install"}, false, false, false, false, false, "--install"},
    {"misspelt", {"/INSTAL"}, false, false, false, false, false, "/INSTAL"},
    {"longer_word", {"/INSTALLED", "/S"}, false, false, false, false, false, "/INSTALLED"},
    {"help_in_capitals", {"--HELP"}, false, false, false, false, false, "--HELP"},
    {"help_with_one_dash", {"-help"}, false, false, false, false, false, "-help"},
    {"sign_alone", {"/"}, false, false, false, false, false, "/"},
    {"empty", {""}, false, false, false, false, false, ""},
    {"after_a_switch", {"/INSTALL", "x", "y"}, true, false, false, false, false, "x"},
};
INSTANTIATE_TEST_SUITE_P(Rows, Switches, testing::ValuesIn(kSwitches), qvtest::RowName{});

// What the program block does with help, version and unknown arguments: it answers before it reads
// the configuration (there is none here), installs nothing and runs nothing.
struct TBlockCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  bool isError;
  const char* begins;  // the message begins so
};

class ProgramBlock : public ServiceFolder, public testing::WithParamInterface<TBlockCase> {};

// Exactly one message, no logged error and an empty Units; rfind from 0 tests that the message
// begins with begins.
TEST_P(ProgramBlock, AnswersBeforeItReadsTheConfiguration) {
  const TBlockCase& Row = GetParam();
  EXPECT_EQ(RunProgram(Row.args), Row.status);
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].first, Row.isError);
  EXPECT_EQ(Messages[0].second.rfind(Row.begins, 0), 0u) << Messages[0].second;
  EXPECT_TRUE(Errors.empty()) << Errors[0];
  EXPECT_FALSE(fs::exists(UnitFile("qvTest")));
  EXPECT_TRUE(qvtest::NamesIn(Units).empty());
}

// Help and version return 0; an unknown argument returns 2 with an error naming it, even when
// --help follows it or /SILENT comes first.
const TBlockCase kBlock[] = {
    {"help", {"--help"}, 0, false, "usage: qvService [/INSTALL | /UNINSTALL] [/SILENT]\n"},
    {"version", {"--version"}, 0, false, "qvService "},
    {"misspelt_install", {"/INSTAL"}, 2, true,
     "qvService: \"/INSTAL\" is not a switch of the service\nusage: qvService [/INSTALL | /UNINSTALL] [/SILENT]\n"},
    {"install_with_an_unknown_argument", {"/INSTALL", "--force"}, 2, true,
     "qvService: \"--force\" is not a switch of the service\nusage: "},
    {"unknown_before_help", {"-x", "--help"}, 2, true, "qvService: \"-x\" is not a switch of the service\n"},
    {"silent_says_the_usage_all_the_same", {"/SILENT", "/UNINSTAL"}, 2, true,
     "qvService: \"/UNINSTAL\" is not a switch of the service\n"},
};
INSTANTIATE_TEST_SUITE_P(Rows, ProgramBlock, testing::ValuesIn(kBlock), qvtest::RowName{});

TEST(ServiceUsage, NamesEverySwitchAndTheExitStatuses) {
  const std::string Usage = ServiceUsage();
  for (const char* Word : {"/INSTALL", "/UNINSTALL", "/SILENT", "--help", "--version", "Exit status: 0", "; 1 ", "2 "})
    EXPECT_NE(Usage.find(Word), std::string::npos) << Word;
  // The usage has no final line break.
  EXPECT_NE(Usage.back(), '\n');
}

// The file name's extension, if any, becomes .XML; the dot in the folder a.b is not taken as one.
TEST(ServiceConfig, FileBesideTheProgramWithItsExtensionReplaced) {
  EXPECT_EQ(TSrvMain::ConfigFileOf("Z:\\opt\\qv\\qvService"), "Z:\\opt\\qv\\qvService.XML");
  EXPECT_EQ(TSrvMain::ConfigFileOf("C:\\a.b\\qvService"), "C:\\a.b\\qvService.XML");
  EXPECT_EQ(TSrvMain::ConfigFileOf("C:\\qv\\qvService.exe"), "C:\\qv\\qvService.XML");
}

}  // namespace
}  // namespace qv

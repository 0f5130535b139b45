// A QV_ROOT that is not an absolute path would put drive C: under whatever folder the caller stands
// in: the library refuses every command that reads or writes files, and the programs refuse to run.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/engine/EngineExports.h"
#include "tests/engine/EngineTest.h"
#include "tests/support/QvTest.h"

namespace {

namespace fs = std::filesystem;

const std::string kRelativeRootProblem =
    "QV_ROOT \"rel/root\" is not an absolute path: drive C: needs the full path of its folder, from \"/\" (unset or "
    "empty, QV_ROOT means /var/lib/qv/c)";

// The caller's current folder, fresh, for the length of a test.
class InFreshFolder {
public:
  InFreshFolder() : old_(fs::current_path()) { fs::current_path(here_.path()); }
  ~InFreshFolder() { fs::current_path(old_); }
  InFreshFolder(const InFreshFolder&) = delete;
  InFreshFolder& operator=(const InFreshFolder&) = delete;
  const fs::path& path() const { return here_.path(); }

private:
  qvtest::TempDir here_;
  fs::path old_;
};

struct LibraryRow {
  const char* name;
  const char* request;
  bool touchesFiles;  // refused; otherwise answered as with any drive root
};

const LibraryRow kLibraryRows[] = {
    {"Log", "<Log><Message>hello</Message></Log>", true},
    {"Trust", "<Trust><FileName>C:\\Apps\\x.exe</FileName></Trust>", true},
    {"TrustMe", "<TrustMe/>", true},
    {"GetData", "<GetData><Code>x</Code></GetData>", true},
    {"GetInfo", "<GetInfo/>", true},
    {"Kestshell", "<Kestshell><Code>x</Code></Kestshell>", true},
    {"KestshellResponse", "<KestshellResponse><ID>x</ID></KestshellResponse>", true},
    {"Sign", "<Sign><Content>abc</Content></Sign>", true},
    {"PrepareUpload", "<PrepareUpload><Content>abc</Content></PrepareUpload>", true},
    {"GenerateID", "<GenerateID/>", false},
};

class RelativeRootLibrary : public testing::TestWithParam<LibraryRow> {};

// Loaded with the relative root, the library starts and answers without making anything: a command
// that would touch a file answers false with an empty response; GenerateID answers as ever.
TEST_P(RelativeRootLibrary, RefusesEveryCommandThatTouchesFiles) {
  const LibraryRow& row = GetParam();
  InFreshFolder here;
  qvtest::ScopedEnv root("QV_ROOT", "rel/root");
  qvtest::ScopedEnv temp("TMPDIR", here.path().string());
  std::string response;
  bool result = false;
  {
    qvtest::TEngineExports engine;
    ASSERT_TRUE(engine.Loaded());
    result = engine.Exchange(row.request, response);
  }
  if (row.touchesFiles) {
    EXPECT_FALSE(result);
    EXPECT_EQ(response, qvtest::kEmptyResponse);
  } else {
    EXPECT_TRUE(result);
    EXPECT_TRUE(qvtest::MatchesPattern(response, qvtest::kIdResponse)) << response;
  }
  EXPECT_TRUE(fs::is_empty(here.path()));
}

INSTANTIATE_TEST_SUITE_P(Commands, RelativeRootLibrary, testing::ValuesIn(kLibraryRows), qvtest::RowName{});

// The same commands answer with an absolute root: the refusal is the root's, not theirs.
TEST(AbsoluteRootLibrary, AnswersTheCommandsThatTheRelativeRootRefuses) {
  InFreshFolder here;
  qvtest::ScopedEnv root("QV_ROOT", (here.path() / "drive").string());
  qvtest::TEngineExports engine;
  ASSERT_TRUE(engine.Loaded());
  std::string response;
  EXPECT_TRUE(engine.Exchange("<Trust><FileName>C:\\Apps\\x.exe</FileName></Trust>", response));
  EXPECT_TRUE(engine.Exchange("<TrustMe/>", response));
  EXPECT_TRUE(engine.Exchange("<Log><Message>hello</Message></Log>", response));
  EXPECT_TRUE(fs::is_directory(here.path() / "drive" / "ProgramData"));
}

struct ProgramRow {
  const char* name;
  std::string program;
  const char* args;
};

const ProgramRow kProgramRows[] = {
    {"qvService_run", QV_QVSERVICE_FILE, ""},
    {"qvService_install", QV_QVSERVICE_FILE, "/INSTALL"},
    {"qvClock_window", QV_QVCLOCK_FILE, ""},
    {"qvClock_scan", QV_QVCLOCK_FILE, "/SCAN /SERVER:127.0.0.1 /OUTPUT:C:\\out.xml"},
    {"qvRequest_generate_id", std::string(QV_BINARY_DIR) + "/tools/qvRequest", "-"},
};

class RelativeRootProgram : public testing::TestWithParam<ProgramRow> {};

// Each program says why on standard error and ends with status 2 before it does anything.
TEST_P(RelativeRootProgram, SaysSoAndEndsWithStatusTwo) {
  const ProgramRow& row = GetParam();
  qvtest::TempDir here, logs;
  const fs::path errors = logs.path() / "stderr";
  const std::string name = fs::path(row.program).filename().string();
  // The request reaches qvRequest's standard input through the shell: a program that ends at once
  // leaves it unread.
  const qvtest::CommandResult r = qvtest::RunShell(
      "cd " + qvtest::ShellQuote(here.str()) +
      " && printf '<GenerateID/>' | QV_ROOT=rel/root QV_SERVICE_UNIT_DIR=units timeout 20 " +
      qvtest::ShellQuote(row.program) + " " + row.args + " 2>" + qvtest::ShellQuote(errors.string()));
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(qvtest::ReadFileBytes(errors), name + ": " + kRelativeRootProblem + "\n");
  EXPECT_TRUE(fs::is_empty(here.path()));
}

INSTANTIATE_TEST_SUITE_P(Programs, RelativeRootProgram, testing::ValuesIn(kProgramRows), qvtest::RowName{});

}  // namespace

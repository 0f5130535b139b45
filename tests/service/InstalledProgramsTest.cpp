// The tree `cmake --install` puts under a prefix, checked as CI checks the one it installs from the
// README's build (tools/check-install.sh): a build for tests says that it is one and takes its clock
// from the environment, the product does neither.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/QvTest.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using qvtest::ShellQuote;

TEST(InstalledPrograms, CheckSaysWhetherItIsTheProduct) {
  qvtest::TempDir Dir;
  const fs::path Prefix = Dir.path() / "prefix";
  const auto Install = qvtest::RunShell(std::string(QV_CMAKE_COMMAND) + " --install " + ShellQuote(QV_BINARY_DIR) +
                                        " --prefix " + ShellQuote(Prefix.string()) + " 2>&1");
  ASSERT_EQ(Install.exitCode, 0) << Install.output;
  const auto Check = qvtest::RunShell("bash " + ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/check-install.sh") +
                                      " " + ShellQuote(Prefix.string()) + " 2>&1");
  if (!qvtest::EnvironmentFixesTheClock()) {
    EXPECT_EQ(Check.exitCode, 0) << Check.output;
    EXPECT_EQ(Check.output, "check-install: " + Prefix.string() + " holds the product\n");
    return;
  }
  EXPECT_EQ(Check.exitCode, 1) << Check.output;
  for (const char* Program : {"qvService", "qvClock", "qvRequest"})
    EXPECT_NE(Check.output.find(std::string("check-install: ") + Program + " is a build for tests: " + Program + " "),
              std::string::npos)
        << Check.output;
  EXPECT_NE(Check.output.find("took its time from QV_FIXED_TIME (its log is named 2000-01-01)"), std::string::npos)
      << Check.output;
}

TEST(InstalledPrograms, CheckRefusesAFolderWithoutTheProgramsAndWrongArguments) {
  qvtest::TempDir Dir;
  const std::string Tool = "bash " + ShellQuote(std::string(QV_SOURCE_DIR) + "/tools/check-install.sh");
  const auto Empty = qvtest::RunShell(Tool + " " + ShellQuote(Dir.str()) + " 2>&1");
  EXPECT_EQ(Empty.exitCode, 1);
  EXPECT_NE(Empty.output.find("/bin/qvService is not installed"), std::string::npos) << Empty.output;
  EXPECT_EQ(qvtest::RunShell(Tool + " 2>/dev/null").exitCode, 2);
}

}  // namespace
}  // namespace qv

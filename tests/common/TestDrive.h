// Drive C: on a fresh temporary folder for one test, with the temporary folder ("($MyTemp)\",
// C:\Temp\) and the program's folder ("($App)\", C:\Apps\) inside it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformPaths.h"
#include "tests/support/QvTest.h"

namespace qvtest {

// Runs `body` in a child process whose files may grow to 4096 bytes at most: writes past that fail
// as on a full disk. The child's exit code is the result.
inline int WithFullDisk(const std::function<int()>& body) {
  return RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit rl{4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) return 100;
    return body();
  });
}

class TestDrive : public ::testing::Test {
protected:
  void SetUp() override {
    root_ = std::make_unique<TempDir>();
    rootEnv_ = std::make_unique<ScopedEnv>("QV_ROOT", root_->str());
    std::filesystem::create_directories(root_->path() / "Temp");
    tempEnv_ = std::make_unique<ScopedEnv>("TMPDIR", root_->str() + "/Temp");
    qv::platform::OverrideProgramFolder("C:\\Apps\\");
  }
  void TearDown() override {
    qv::platform::ResetKnownFolders();
    qv::platform::OverrideProgramFolder(std::nullopt);
  }
  // The file of this machine that a Windows path names.
  std::filesystem::path Host(const std::string& windows) const { return qv::platform::ToHostPath(windows).value(); }
  const std::filesystem::path& Root() const { return root_->path(); }

private:
  std::unique_ptr<TempDir> root_;
  std::unique_ptr<ScopedEnv> rootEnv_, tempEnv_;
};

}  // namespace qvtest

// Helpers shared by the test programs: temporary folders, environment changes that undo
// themselves, and running outside programs (openssl, python3) as oracles.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Set in builds under AddressSanitizer, whichever compiler marks them.
#if defined(__SANITIZE_ADDRESS__)
#define QV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_UNDER_ASAN 1
#endif
#endif

namespace qvtest {

// Names the rows of a value-parameterised table after their `name` (or `label`) member:
// INSTANTIATE_TEST_SUITE_P(Rows, Suite, testing::ValuesIn(kRows), qvtest::RowName{});
struct RowName {
  template <class TParamInfo>
  std::string operator()(const TParamInfo& Info) const {
    if constexpr (requires { Info.param.name; })
      return std::string(Info.param.name);
    else
      return std::string(Info.param.label);
  }
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

// Sets (or with nullopt, unsets) an environment variable and restores it on destruction.
class ScopedEnv {
public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

struct CommandResult {
  int exitCode = -1;    // -1 when the command could not run or was killed
  std::string output;   // standard output (standard error is not captured)
};

// Runs a command line through /bin/sh, feeding `input` to its standard input.
CommandResult RunShell(const std::string& command, const std::string& input = {});

// Quotes one argument for /bin/sh.
std::string ShellQuote(const std::string& arg);

// Runs `body` in a forked child process and gives its result as the child's exit code (-1 when the
// child did not exit normally). For tests that change what cannot be changed back (limits, user).
int RunInChild(const std::function<int()>& body);

// The ways a process can be copied: fork (its handlers run), _Fork (none run) and the clone system
// call itself (the C library never learns of the child).
enum class ChildWay { Fork, BareFork, RawClone };
struct ChildWayRow {
  const char* name;
  ChildWay way;
};
inline constexpr ChildWayRow kChildWays[] = {
    {"Fork", ChildWay::Fork}, {"BareFork", ChildWay::BareFork}, {"RawClone", ChildWay::RawClone}};

// What Draw gives in each of Count children copied from this process that way, one after the
// other, and then what it gives in this process: Count + 1 texts (an empty text for a child that
// failed). Draw runs once in this process first, so that whatever it keeps (a pool) is in use when
// the children are made.
std::vector<std::string> DrawInChildren(ChildWay Way, int Count, const std::function<std::string()>& Draw);

// RunInChild under the unprivileged account 65534 with no supplementary groups (100: the account
// could not be taken). What the body reads must be reachable by that account.
int RunAsNobody(const std::function<int()>& body);

// True in a build for tests (tools/test.sh), whose programs take QV_FIXED_TIME and
// QV_FIXED_TZ_BIAS from the environment; the product's never do.
bool EnvironmentFixesTheClock();
inline constexpr const char* kNoClockSeams =
    "this build is not for tests (tools/test.sh configures -DQV_TEST_SEAMS=ON): its programs take no fixed clock "
    "from the environment";

// True when python3's cryptography package really runs IDEA (Debian's own is built without it):
// what the tools that write terminal files and envelopes need.
bool PythonHasIdea();

std::string ReadFileBytes(const std::filesystem::path& file);
// The lines of an event-log file without the time each begins with.
std::string EventLinesWithoutTimes(const std::string& text);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// The permission bits of a file itself (a link is not followed).
unsigned ModeOf(const std::filesystem::path& file);

// The account that owns a file itself (a link is not followed).
unsigned OwnerOf(const std::filesystem::path& file);

// The unprivileged account of RunAsNobody, for files that another account must own.
inline constexpr unsigned kOtherAccount = 65534;

// Gives a file or folder itself to kOtherAccount (tests that need it run as root).
void GiveToOtherAccount(const std::filesystem::path& file);

// Sets the process's file-creation mask, and the old one back on destruction.
class ScopedUmask {
public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
  unsigned old_;
};

// The names of the entries of a folder.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

}  // namespace qvtest

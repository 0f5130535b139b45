/*
 * Gives the tests states that undo themselves on destruction (a temporary folder, an environment
 * variable, the umask), ways to run work in child processes or through /bin/sh with piped input
 * and output, and file checks that report through gtest expectations. A child's result comes back
 * as its exit status, so only the low eight bits of a body's result survive.
 */
#include "tests/support/QvTest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>
#include <thread>

namespace qvtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
  // mkdtemp fills in the X's in place, so the buffer itself becomes the new folder's name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is read before any change, so the destructor can put it back, or unset the
  // variable when there was none.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

// Each quote closes the quoted run, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

bool EnvironmentFixesTheClock() { return QV_TEST_SEAMS; }

bool PythonHasIdea() {
  // Probed once per process; later calls reuse the answer.
  static const bool has =
      RunShell("python3 -c 'from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA; "
               "from cryptography.hazmat.primitives.ciphers import Cipher, modes; "
               "Cipher(IDEA(bytes(16)), modes.CBC(bytes(8))).encryptor()' 2>/dev/null")
          .exitCode == 0;
  return has;
}

CommandResult RunShell(const std::string& command, const std::string& input) {
  int in[2], out[2];
  // Close-on-exec keeps the four pipe ends out of the command; dup2 in the child gives fresh
  // copies on 0 and 1 without that flag.
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With the child's ends closed here, reading out[0] sees end of file once the command closes its
  // output.
  close(in[0]);
  close(out[1]);
  // Writing on its own thread while this one reads keeps a command that answers before reading all
  // its input from blocking both sides on full pipes.
  std::thread writer([fd = in[1], &input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  CommandResult result;
  char buf[65536];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  writer.join();
  int status = 0;
  // exitCode stays -1 when fork failed, the wait failed, or a signal ended the command.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  // _exit keeps the child from running exit handlers or flushing stdio buffers copied from the
  // parent.
  if (pid == 0) _exit(body());
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

pid_t CopyProcess(ChildWay Way) {
  switch (Way) {
    case ChildWay::Fork: return fork();
    case ChildWay::BareFork: return _Fork();
    // SIGCHLD as the exit signal lets waitpid reap this child like a forked one.
    case ChildWay::RawClone: return static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
  }
  return -1;
}

}  // namespace

std::vector<std::string> DrawInChildren(ChildWay Way, int Count, const std::function<std::string()>& Draw) {
  std::vector<std::string> drawn;
  Draw();
  for (int i = 0; i < Count; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return drawn;
    const pid_t pid = CopyProcess(Way);
    if (pid == 0) {
      const std::string text = Draw();
      // The child reports success only when the whole text went into the pipe.
      _exit(write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    // A failed copy (pid -1) skips the read and the wait and yields an empty text.
    for (ssize_t n; pid > 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    drawn.push_back(pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string());
  }
  drawn.push_back(Draw());
  return drawn;
}

int RunAsNobody(const std::function<int()>& body) {
  return RunInChild([&] {
    // Groups and group go before the user, since once the user is 65534 the process may no longer
    // change them.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      return 100;
    return body();
  });
}

unsigned ModeOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  // Masking with 07777 drops the file type: a regular file with mode 0100644 gives 0644. A failed
  // lstat fails the test and gives 0.
  return st.st_mode & 07777;
}

unsigned OwnerOf(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(lstat(file.c_str(), &st), 0) << file;
  return st.st_uid;
}

void GiveToOtherAccount(const std::filesystem::path& file) {
  EXPECT_EQ(lchown(file.c_str(), kOtherAccount, kOtherAccount), 0) << file;
}

ScopedUmask::ScopedUmask(unsigned mask) : old_(umask(static_cast<mode_t>(mask))) {}
ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(old_)); }

std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string EventLinesWithoutTimes(const std::string& text) {
  // Multiline makes ^ match at each line start, so only a leading timestamp with milliseconds,
  // offset and one space is cut.
  static const std::regex time("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d ",
                               std::regex::multiline);
  return std::regex_replace(text, time, "");
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qvtest

/*
 * Starts programs as child processes and tracks each one by a pidfd, which serves both as the
 * ProcessHandle handed to callers and as the key of a mutex-guarded table that WaitForProcess,
 * CloseProcess and ProcessIdOf consult. Plain starts go through posix_spawn; starts as another
 * account or from an open program file fork and exec instead, with a close-on-exec pipe carrying
 * any errno back from the child. Handles closed while their process still runs are kept, then
 * reaped and closed by sweeps during later table operations. RunCapturedCommand runs a command
 * through the configured interpreter in its own process group, gathering error output from a pipe
 * and standard output from a numbered capture file, and kills the group at a time limit. Failures
 * leave their text in a per-thread string that LastProcessError returns.
 */
#include "platform/PlatformProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"
#include "platform/linux/HostFiles.h"
#include "platform/linux/HostProcess.h"

// This C library's header declares its functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

extern char** environ;

namespace qv::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Per-thread text of the last failure; the public entry points clear it first, so it describes
// only their own call.
thread_local std::string tLastError;

void Fail(std::string text) { tLastError = std::move(text); }
void FailErrno(const std::string& what, int err) { Fail(what + ": " + std::strerror(err)); }

// ---- the process table ----

struct Entry {
  pid_t Pid = 0;
  // Set once WaitForProcess has seen the pidfd turn readable and reaped the child, so later waits
  // answer Ended without polling.
  bool Ended = false;
};

std::mutex gTableMutex;
// Keyed by the pidfd, which is the same number handed out as ProcessHandle.
std::unordered_map<int, Entry> gTable;
// Handles closed while their process ran: reaped and released once it has ended.
std::vector<int> gDetached;

// True when the child behind the pidfd has been reaped (by us now, or by someone before us).
bool Reap(int pidfd) {
  siginfo_t info{};
  // With WNOHANG, waitid returns 0 but leaves si_pid zero while the child still runs, which is why
  // info starts zeroed.
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG) == 0)
    return info.si_pid != 0;
  // ECHILD means no waitable child is behind this pidfd, so it is taken as already reaped.
  return errno == ECHILD;
}

void SweepDetachedLocked() {
  // Runs with gTableMutex held; each detached pidfd whose child is now reaped is closed and
  // dropped, and the rest wait for a later sweep.
  std::erase_if(gDetached, [](int fd) {
    if (!Reap(fd)) return false;
    close(fd);
    return true;
  });
}

ProcessHandle Register(pid_t pid, int pidfd) {
  // Handles below 3 would read as standard descriptors (and 0 as none).
  if (pidfd < 3) {
    // The duplicate is at least 3 and close-on-exec; if fcntl fails, moved is -1 and the check
    // below returns 0.
    const int moved = fcntl(pidfd, F_DUPFD_CLOEXEC, 3);
    close(pidfd);
    pidfd = moved;
  }
  std::lock_guard lock(gTableMutex);
  SweepDetachedLocked();
  if (pidfd < 0) return 0;
  gTable[pidfd] = Entry{pid, false};
  return pidfd;
}

// A started child that we cannot hold a handle on is stopped, so that 0 means "not started".
ProcessHandle Adopt(pid_t pid) {
  // Opened while the child is still unreaped, so its pid cannot yet belong to another process.
  int pidfd = pidfd_open(pid, 0);
  if (pidfd < 0) {
    const int err = errno;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FailErrno("Cannot hold the started process", err);
    return 0;
  }
  const ProcessHandle handle = Register(pid, pidfd);
  if (handle == 0) Fail("Cannot hold the started process");
  return handle;
}

// ---- spawning ----

struct Argv {
  std::vector<std::string> Words;
  std::vector<char*> Pointers;
  // Rebuilds the null-terminated pointer array from Words on each call; the pointers hold only
  // while Words is left unchanged.
  char** Get() {
    Pointers.clear();
    for (auto& w : Words) Pointers.push_back(w.data());
    Pointers.push_back(nullptr);
    return Pointers.data();
  }
};

class SpawnSetup {
public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Clean signal state, optionally a process group of its own.
  bool Attributes(bool ownGroup) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // An empty mask unblocks every signal in the child, the full default set resets every signal
    // to default handling, and a group of 0 makes the child lead a new group whose id is its own
    // pid.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    return posix_spawnattr_setsigmask(&attr_, &none) == 0 && posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           (!ownGroup || posix_spawnattr_setpgroup(&attr_, 0) == 0) && posix_spawnattr_setflags(&attr_, flags) == 0;
  }
  bool Dup(int fd, int target) { return posix_spawn_file_actions_adddup2(&actions_, fd, target) == 0; }
  bool OpenNull(int target) {
    // Opened read-only onto target; used for standard input.
    return posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDONLY, 0) == 0;
  }
  bool Folder(const std::string& folder) {
    // An empty folder adds no action, so the child keeps the current directory.
    return folder.empty() || posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()) == 0;
  }
  // Last action: nothing but the standard descriptors reaches the program.
  bool CloseOthers() { return posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0; }

  int Spawn(const std::string& file, Argv& argv, pid_t& pid) {
    // Returns an error number rather than setting errno; the child gets this process's
    // environment.
    return posix_spawn(&pid, file.c_str(), &actions_, &attr_, argv.Get(), environ);
  }

private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// ---- starting as another account ----

struct Account {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;
};

bool LookUpAccount(uid_t uid, Account& account) {
  // 16384 bytes for the passwd strings; a record that does not fit makes getpwuid_r fail and the
  // lookup return false.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || !found) return false;
  account.Uid = uid;
  account.Gid = pw.pw_gid;
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  // When 32 slots are too few, getgrouplist returns -1 and stores the count it needs, so the
  // second call is made with that size.
  if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<size_t>(count));
    if (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<size_t>(count));
  account.Groups = std::move(groups);
  return true;
}

// posix_spawn can neither change the account nor start an open file, so this child is forked.
// Between fork and exec only async-signal-safe calls are made; everything else is prepared before.
ProcessHandle ForkAndExec(const Account* account, const std::string& file, Argv& argv, const std::string& folder,
                          int outputFd, int programFd) {
  // The child holds the write end until exec succeeds and close-on-exec shuts it, so the parent
  // reads end of file on success and an errno value on failure.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    FailErrno("Cannot start the program", errno);
    return 0;
  }
  char** args = argv.Get();
  const char* path = file.c_str();
  const char* dir = folder.empty() ? nullptr : folder.c_str();

  sigset_t all, old;
  sigfillset(&all);
  // All signals stay blocked across fork, so no handler runs in the child before its dispositions
  // are reset; the parent restores its own mask right after.
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Each catchable signal goes back to default, so none that arrives once the mask is lifted
    // before exec runs a handler of this process.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
    int err = 0;
    // Order matters: groups and group id must change while still privileged, before setresuid
    // drops the rights to do so.
    if (account && (setgroups(account->Groups.size(), account->Groups.data()) != 0 ||
                    setresgid(account->Gid, account->Gid, account->Gid) != 0 ||
                    setresuid(account->Uid, account->Uid, account->Uid) != 0))
      err = errno;
    // The folder is entered as the new account, which must be allowed in.
    if (!err && dir && chdir(dir) != 0) err = errno;
    if (!err && outputFd >= 0 && dup2(outputFd, 1) < 0) err = errno;
    // Marks every descriptor from 3 up close-on-exec instead of closing it, so report[1] stays
    // usable for the error write if exec fails.
    if (!err && close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) err = errno;
    if (!err) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (programFd >= 0)
        fexecve(programFd, args, environ);
      else
        execve(path, args, environ);
      err = errno;
    }
    (void)!write(report[1], &err, sizeof err);
    // _exit skips the atexit handlers and stdio flushing that belong to the parent's state.
    _exit(127);
  }
  // Saved before pthread_sigmask and close can overwrite errno.
  const int forkErr = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  // The parent's copy of the write end must close, or the read below would never see end of file.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    FailErrno("Cannot start the program", forkErr);
    return 0;
  }
  int childErr = 0;
  ssize_t n;
  do n = read(report[0], &childErr, sizeof childErr);
  while (n < 0 && errno == EINTR);
  close(report[0]);
  // Any bytes mean the child reported a failure and exited with 127, so it is reaped here; n == 0
  // means exec succeeded.
  if (n > 0) {
    waitpid(pid, nullptr, 0);
    FailErrno(account ? "Cannot start \"" + file + "\" as user " + std::to_string(account->Uid)
                      : "Cannot start \"" + file + "\"",
              childErr);
    return 0;
  }
  return Adopt(pid);
}

// ---- settings ----

std::mutex gSettingsMutex;
// Run by RunCapturedCommand as "interpreter -c command".
std::string gInterpreter = "/bin/sh";
// Outer empty means no override; a set outer with an empty inner means the override says nobody is
// at the console.
std::optional<std::optional<uint32_t>> gConsoleOverride;
// Capture time limit in milliseconds; 60000 is one minute, and RunCapturedCommand treats negative
// values as zero.
std::atomic<int> gCaptureLimitMs{60000};

std::optional<uint32_t> ActiveSeatUser() {
  // Reads the seat file line by line; the last ACTIVE_UID line wins, and a file without one gives
  // nullopt.
  FILE* f = std::fopen("/run/systemd/seats/seat0", "re");
  if (!f) return std::nullopt;
  std::optional<uint32_t> uid;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned value = 0;
    if (std::sscanf(line, "ACTIVE_UID=%u", &value) == 1) uid = value;
  }
  std::fclose(f);
  return uid;
}

std::optional<uint32_t> ActiveTerminalOwner() {
  // Owner of the device of the active virtual terminal; a name with a slash, a failed stat or a
  // root owner gives nullopt.
  FILE* f = std::fopen("/sys/class/tty/tty0/active", "re");
  if (!f) return std::nullopt;
  char name[64] = {};
  const bool read = std::fscanf(f, "%63s", name) == 1;
  std::fclose(f);
  if (!read || std::strchr(name, '/')) return std::nullopt;
  struct stat st {};
  if (stat((std::string("/dev/") + name).c_str(), &st) != 0 || st.st_uid == 0) return std::nullopt;
  return st.st_uid;
}

// ---- capture ----

void AppendUpToNul(std::string& out, const char* buf, size_t n) {
  // Each chunk is cut at its first NUL, e.g. a read of "ab\0cd" appends only "ab"; later chunks
  // are still appended.
  const void* nul = std::memchr(buf, 0, n);
  out.append(buf, nul ? static_cast<size_t>(static_cast<const char*>(nul) - buf) : n);
}

// Reads what the pipe holds now, without waiting for more.
void Drain(int fd, std::string& out) {
  const int fl = fcntl(fd, F_GETFL);
  // Left non-blocking, so read fails once the pipe is empty and the loop ends instead of waiting
  // for writers.
  fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  char buf[255];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    AppendUpToNul(out, buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string LastProcessError() { return tLastError; }

namespace host {

ProcessHandle StartProcess(const ProcessStart& start) {
  tLastError.clear();
  Argv argv;
  // The first word is replaced by File, so the program sees that path as its first argument.
  argv.Words = SplitCommandLine(start.CommandLine);
  argv.Words[0] = start.File;
  // The arguments are texts of the code page; the program reads this machine's.
  for (size_t i = 1; i < argv.Words.size(); ++i) argv.Words[i] = AnsiToUtf8(argv.Words[i]);

  std::optional<Account> account;
  const bool root = geteuid() == 0;
  // An elevated start only checks that this process already runs as root; no rights are raised.
  if (start.As == StartAs::Elevated && !root) {
    Fail("An elevated start needs root rights; this process runs as user " + std::to_string(geteuid()));
    return 0;
  }
  // The account switches only when running as root and the console user is not root; otherwise the
  // child keeps this process's account.
  if (start.As == StartAs::ConsoleUser && root) {
    const std::optional<uint32_t> user = ConsoleUser();
    if (!user) {
      Fail("No user is logged in at the console");
      return 0;
    }
    if (*user != 0) {
      account.emplace();
      if (!LookUpAccount(*user, *account)) {
        Fail("No account for the console user " + std::to_string(*user));
        return 0;
      }
    }
  }

  FileHandle output;
  if (!start.OutputFile.empty()) {
    // O_NOFOLLOW refuses a symbolic link as the last path part; mode 0600 applies only when the
    // file is newly created.
    output = FileHandle(open(start.OutputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.IsOpen()) {
      FailErrno("Cannot create the output file \"" + start.OutputFile + "\"", errno);
      return 0;
    }
  }

  // Changing account or executing an open file needs fork and exec; every other start goes through
  // posix_spawn.
  if (account || start.Program) {
    if (start.Program && !start.Program->IsOpen()) {
      Fail("The program file of \"" + start.File + "\" is not open");
      return 0;
    }
    return ForkAndExec(account ? &*account : nullptr, start.File, argv, start.Folder, output.Descriptor(),
                       start.Program ? start.Program->Descriptor() : -1);
  }

  SpawnSetup setup;
  // The output file, if any, becomes standard output; standard input and error are inherited and
  // all other descriptors closed.
  if (!setup.Attributes(false) || (output.IsOpen() && !setup.Dup(output.Descriptor(), 1)) ||
      !setup.Folder(start.Folder) || !setup.CloseOthers()) {
    Fail("Cannot prepare the start of \"" + start.File + "\"");
    return 0;
  }
  pid_t pid = 0;
  const int err = setup.Spawn(start.File, argv, pid);
  if (err != 0) {
    FailErrno("Cannot start \"" + start.File + "\"", err);
    return 0;
  }
  return Adopt(pid);
}

}  // namespace host

ProcessHandle StartProcess(const ProcessStart& start) {
  tLastError.clear();
  ProcessStart mapped = start;
  // Each non-empty path is mapped to the host; an empty one keeps its meaning of no folder or no
  // output file.
  for (std::string* path : {&mapped.File, &mapped.Folder, &mapped.OutputFile}) {
    if (path->empty()) continue;
    const std::optional<std::string> host = ToHostPath(*path);
    if (!host) {
      Fail("The path \"" + *path + "\" names no file here");
      return 0;
    }
    *path = *host;
  }
  return host::StartProcess(mapped);
}

WaitResult WaitForProcess(ProcessHandle process, int timeoutMs) {
  {
    std::lock_guard lock(gTableMutex);
    SweepDetachedLocked();
    auto it = gTable.find(process);
    if (it == gTable.end()) return WaitResult::Failed;
    if (it->second.Ended) return WaitResult::Ended;
  }
  // A pidfd turns readable when its process has ended.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  int ready;
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      // Recomputed each round, so a retry after EINTR waits only for the time left.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = static_cast<int>(std::max<int64_t>(left, 0));
    }
    pollfd p{process, POLLIN, 0};
    ready = poll(&p, 1, wait);
    if (ready >= 0 || errno != EINTR) break;
  }
  // Another thread may have closed the handle while this one polled, hence the second lookup.
  std::lock_guard lock(gTableMutex);
  auto it = gTable.find(process);
  if (it == gTable.end()) return WaitResult::Failed;
  if (ready < 0) return WaitResult::Failed;
  if (ready == 0) return WaitResult::Running;
  // Readable means ended; reaping collects the child so it does not linger as a zombie.
  Reap(process);
  it->second.Ended = true;
  return WaitResult::Ended;
}

void CloseProcess(ProcessHandle process) {
  std::lock_guard lock(gTableMutex);
  SweepDetachedLocked();
  auto it = gTable.find(process);
  if (it == gTable.end()) return;
  const bool ended = it->second.Ended;
  gTable.erase(it);
  // An ended or now reaped child lets the pidfd close at once; a running one goes to gDetached so
  // a later sweep reaps it.
  if (ended || Reap(process))
    close(process);
  else
    gDetached.push_back(process);
}

int ProcessIdOf(ProcessHandle process) {
  std::lock_guard lock(gTableMutex);
  auto it = gTable.find(process);
  // Unknown handles give 0.
  return it == gTable.end() ? 0 : static_cast<int>(it->second.Pid);
}

std::optional<uint32_t> ConsoleUser() {
  {
    std::lock_guard lock(gSettingsMutex);
    // An override, even one saying no user, wins over the seat and terminal lookups.
    if (gConsoleOverride) return *gConsoleOverride;
  }
  if (auto uid = ActiveSeatUser()) return uid;
  return ActiveTerminalOwner();
}

void OverrideConsoleUser(std::optional<uint32_t> uid) {
  std::lock_guard lock(gSettingsMutex);
  gConsoleOverride = uid;
}

void ClearConsoleUserOverride() {
  std::lock_guard lock(gSettingsMutex);
  gConsoleOverride.reset();
}

std::string CommandInterpreter() {
  std::lock_guard lock(gSettingsMutex);
  return gInterpreter;
}

void SetCommandInterpreter(std::string path) {
  std::lock_guard lock(gSettingsMutex);
  gInterpreter = std::move(path);
}

int CaptureTimeLimit() { return gCaptureLimitMs.load(std::memory_order_relaxed); }
void SetCaptureTimeLimit(int milliseconds) { gCaptureLimitMs.store(milliseconds, std::memory_order_relaxed); }

namespace host {

std::string RunCapturedCommand(std::string_view command, const std::string& folder, const std::string& captureFile) {
  tLastError.clear();
  int number = 1;
  // CreateExclusiveFile reports the number it used, and NumberedFileName turns it into the created
  // file's name, which every exit path below deletes.
  FileHandle capture = CreateExclusiveFile(captureFile, &number);
  if (!capture.IsOpen()) {
    FailErrno("Cannot create the capture file \"" + captureFile + "\"", errno);
    return {};
  }
  const std::string captureName = NumberedFileName(captureFile, number);

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    FailErrno("Cannot make a pipe", errno);
    DeleteFile(captureName);
    return {};
  }
  FileHandle readEnd(pipeFds[0]), writeEnd(pipeFds[1]);

  Argv argv;
  const std::string interpreter = CommandInterpreter();
  argv.Words = {interpreter, "-c", AnsiToUtf8(command)};
  SpawnSetup setup;
  pid_t pid = 0;
  int err = 0;
  // A group of its own lets the time limit kill the interpreter with all it started; standard
  // input reads /dev/null, output goes to the capture file and errors to the pipe. A failed
  // preparation is reported as EINVAL.
  if (!setup.Attributes(true) || !setup.OpenNull(0) || !setup.Dup(capture.Descriptor(), 1) ||
      !setup.Dup(writeEnd.Descriptor(), 2) || !setup.Folder(folder) || !setup.CloseOthers())
    err = EINVAL;
  else
    err = setup.Spawn(interpreter, argv, pid);
  // The parent's copies must close, or the pipe never reaches end of file and the capture file
  // stays open here.
  writeEnd.Close();
  capture.Close();
  int pidfd = err == 0 ? pidfd_open(pid, 0) : -1;
  if (err == 0 && pidfd < 0) {
    err = errno;
    // A negative pid targets the whole group, which the child leads after setpgroup 0.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (err != 0) {
    FailErrno("Cannot run the command interpreter \"" + interpreter + "\"", err);
    DeleteFile(captureName);
    return {};
  }
  FileHandle processFd(pidfd);

  std::string result;
  // A limit of 60000 gives one minute from here; a negative limit becomes zero, so the loop stops
  // at once and the command is killed.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(CaptureTimeLimit(), 0));
  bool pipeOpen = true, ended = false;
  char buf[255];
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    // A negative descriptor makes poll skip the pipe entry once the pipe has closed.
    pollfd p[2] = {{processFd.Descriptor(), POLLIN, 0}, {pipeOpen ? readEnd.Descriptor() : -1, POLLIN, 0}};
    const int ready = poll(p, 2, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // One read per wake-up, so the deadline and the process entry are checked again between
    // chunks.
    if (p[1].revents) {
      const ssize_t n = read(readEnd.Descriptor(), buf, sizeof buf);
      if (n > 0)
        AppendUpToNul(result, buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR)
        pipeOpen = false;
    }
    // A process the command left behind may hold the pipe for ever; once the interpreter has
    // ended, what is in the pipe is all of its error output.
    if (p[0].revents) ended = true;
  }
  if (!ended) {
    // Kills the whole group; the wait below then reaps the interpreter.
    kill(-pid, SIGKILL);
    Fail("The command did not end within " + std::to_string(CaptureTimeLimit()) + " ms and was stopped");
  }
  siginfo_t info{};
  // Blocking wait, retried on EINTR, that reaps the interpreter so it leaves no zombie.
  while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(processFd.Descriptor()), &info, WEXITED) != 0 &&
         errno == EINTR) {
  }
  // Takes only what is already in the pipe, without waiting for processes that may still hold it
  // open.
  if (pipeOpen) Drain(readEnd.Descriptor(), result);

  std::string output;
  // Error output comes first, then the capture file's contents; a failed read leaves standard
  // output out.
  if (ReadWholeFile(captureName, output)) result += output;
  DeleteFile(captureName);
  return result;
}

}  // namespace host

std::string RunCapturedCommand(std::string_view command, std::string_view folder, std::string_view captureFile) {
  tLastError.clear();
  std::string hostFolder;
  if (!folder.empty()) {
    const std::optional<std::string> mapped = ToHostPath(folder);
    if (!mapped) {
      Fail("The folder \"" + std::string(folder) + "\" names no folder here");
      return {};
    }
    hostFolder = *mapped;
  }
  // Unlike the folder, the capture file is always mapped; an empty name goes to ToHostPath as it
  // is.
  const std::optional<std::string> capture = ToHostPath(captureFile);
  if (!capture) {
    Fail("The capture file \"" + std::string(captureFile) + "\" names no file here");
    return {};
  }
  return host::RunCapturedCommand(command, hostFolder, *capture);
}

}  // namespace qv::platform

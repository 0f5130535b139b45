#include "platform/PlatformEventLog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/PlatformClock.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformSystem.h"
#include "platform/linux/HostFiles.h"

namespace qv::platform {
namespace {

constexpr const char* kSystemSyslogSocket = "/dev/log";

struct State {
  std::mutex m;
  std::string source;         // empty until first needed
  std::string file;           // set by SetEventLogFile
  std::string syslogSocket;   // set by SetSyslogSocket
  std::string unwritableFile; // the file standard error was last told of
};

State& Log() {
  static State* state = new State;  // entries may be written while statics are destroyed
  return *state;
}

std::string ProgramFileName() {
  const std::optional<std::string> exe = system::ProgramFile();
  const std::string name = exe ? exe->substr(exe->rfind('/') + 1) : std::string();
  return name.empty() ? "qv" : name;
}

const std::string& SourceLocked(State& s) {
  if (s.source.empty()) s.source = ProgramFileName();
  return s.source;
}

int Priority(EventType type) {
  switch (type) {
    case EventType::Error: return LOG_ERR;
    case EventType::Warning: return LOG_WARNING;
    case EventType::Information: return LOG_INFO;
  }
  return LOG_ERR;
}

// A new file is readable by the owner's group, as the system's own logs are.
constexpr mode_t kEventFileMode = 0640;

// False with err set when the line could not be appended.
bool AppendToFile(const std::string& path, const std::string& line, int& err) {
  FileHandle file = host::CreateNewFileAt(AT_FDCWD, path, O_WRONLY | O_APPEND | O_NOCTTY, kEventFileMode);
  // What the configuration names is taken as it is, a device or a link too (/dev/stdout).
  if (!file.IsOpen() && errno == EEXIST) file = FileHandle(open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY));
  if (!file.IsOpen()) {
    err = errno;
    return false;
  }
  const bool written = WriteAll(file, line);
  const int writeErr = errno;
  if (file.Close() && written) return true;
  err = written ? errno : writeErr;
  return false;
}

void ToStandardError(std::string_view text) {
  FileHandle standardError(STDERR_FILENO);
  WriteAll(standardError, text);
  standardError.Release();  // not ours to close
}

// The syslog header's time: the local "Mmm dd hh:mm:ss" of the moment.
std::string SyslogTime(int64_t utcMs, int32_t biasMinutes) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string iso = EventLogTime(utcMs, biasMinutes);  // YYYY-MM-DDTHH:MM:SS...
  const int month = std::atoi(iso.substr(5, 2).c_str());
  std::string day = iso.substr(8, 2);
  if (day[0] == '0') day[0] = ' ';
  return std::string(kMonths[(month + 11) % 12]) + " " + day + " " + iso.substr(11, 8);
}

// One message to the syslog socket, as the C library's syslog sends it; false when nobody took it.
bool SendToSyslog(const std::string& socketPath, const std::string& message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int err = errno;
      close(fd);
      if (err == EPROTOTYPE) continue;  // a stream socket
      return false;
    }
    // A stream carries messages ended by NUL.
    const std::string bytes = type == SOCK_STREAM ? message + '\0' : message;
    ssize_t sent;
    do {
      sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    close(fd);
    return sent == static_cast<ssize_t>(bytes.size());
  }
  return false;
}

}  // namespace

void ReportEvent(EventType type, std::string_view text) {
  try {
    State& s = Log();
    std::lock_guard lock(s.m);
    std::string file = s.file;
    if (file.empty())
      if (const char* env = std::getenv("QV_EVENTLOG_FILE")) file = env;
    const std::string& source = SourceLocked(s);
    const int64_t now = UtcNowMs();
    const int32_t bias = TimeZoneBias();
    const std::string line = EventLogLine(now, bias, source, type, text);
    if (!file.empty()) {
      int err = 0;
      if (AppendToFile(file, line, err)) {
        s.unwritableFile.clear();
        return;
      }
      if (s.unwritableFile != file) {
        s.unwritableFile = file;
        ToStandardError(source + ": the event log file \"" + file + "\" cannot be written (" + std::strerror(err) +
                        "); its entries go to standard error\n");
      }
      ToStandardError(line);
      return;
    }
    const std::string message = "<" + std::to_string(LOG_DAEMON | Priority(type)) + ">" + SyslogTime(now, bias) +
                                " " + source + "[" + std::to_string(getpid()) + "]: " + std::string(text);
    if (!SendToSyslog(s.syslogSocket.empty() ? kSystemSyslogSocket : s.syslogSocket, message)) ToStandardError(line);
  } catch (...) {
    // Out of memory: the entry is lost, the caller goes on.
  }
}

void SetEventSourceName(std::string name) {
  State& s = Log();
  std::lock_guard lock(s.m);
  s.source = std::move(name);
}

std::string EventSourceName() {
  State& s = Log();
  std::lock_guard lock(s.m);
  return SourceLocked(s);
}

void SetEventLogFile(std::string path) {
  State& s = Log();
  std::lock_guard lock(s.m);
  s.file = std::move(path);
}

void SetSyslogSocket(std::string path) {
  State& s = Log();
  std::lock_guard lock(s.m);
  s.syslogSocket = std::move(path);
}

}  // namespace qv::platform

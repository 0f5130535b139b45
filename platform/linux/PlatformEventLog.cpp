#include "platform/PlatformEventLog.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

struct State {
  std::mutex m;
  std::string source;     // empty until first needed
  std::string file;       // set by SetEventLogFile
  std::string openIdent;  // the ident syslog holds a pointer to; empty while closed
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

void WriteToFile(const std::string& path, const std::string& line) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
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
    if (!file.empty()) {
      WriteToFile(file, EventLogLine(source, type, text));
      return;
    }
    if (s.openIdent != source) {
      if (!s.openIdent.empty()) closelog();
      s.openIdent = source;
      openlog(s.openIdent.c_str(), LOG_PID, LOG_DAEMON);
    }
    syslog(Priority(type), "%s", std::string(text).c_str());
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

}  // namespace qv::platform

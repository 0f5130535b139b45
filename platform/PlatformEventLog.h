// The event log: syslog under the program's name. Tests send it to a file instead, by the
// environment variable QV_EVENTLOG_FILE or SetEventLogFile; each entry is then one line,
// "<source> <type>: <text>", with control characters written as "#" and three octal digits.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

enum class EventType { Error, Warning, Information };

// Writes one entry. Safe from any thread; never throws.
void ReportEvent(EventType type, std::string_view text);

// The source name of the entries; default: the name of the running program's file.
void SetEventSourceName(std::string name);
std::string EventSourceName();

// A file that receives the entries in place of syslog; an empty path returns to the environment
// variable, then to syslog.
void SetEventLogFile(std::string path);

}  // namespace qv::platform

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

// The line of a log file for one entry, with its end of line: "<source> <type>: <text>", the type
// as "error", "warning" or "information", control characters of the text as "#" and three octal
// digits, so an entry always stays one line.
std::string EventLogLine(std::string_view source, EventType type, std::string_view text);

// A file that receives the entries in place of syslog; an empty path returns to the environment
// variable, then to syslog.
void SetEventLogFile(std::string path);

}  // namespace qv::platform

// The event log: syslog under the program's name, through the system's syslog socket. A file named
// by the environment variable QV_EVENTLOG_FILE (or SetEventLogFile) takes the entries instead, one
// line each: "<time> <source> <type>: <text>", the time as ISO 8601 with its offset, control
// characters written as "#" and three octal digits. When the entry cannot go where it should (no
// syslog listens, the file cannot be written), it goes to standard error as such a line, so none is
// lost silently; a file that cannot be written is said there once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

enum class EventType { Error, Warning, Information };

// Writes one entry. Safe from any thread; never throws.
void ReportEvent(EventType type, std::string_view text);

// The source name of the entries; default: the name of the running program's file.
void SetEventSourceName(std::string name);
std::string EventSourceName();

// A moment as the lines of a log file give it: the local time of a UTC moment (milliseconds since
// 1970) under a zone bias (UTC = local + bias, in minutes) and its offset from UTC,
// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM".
std::string EventLogTime(int64_t utcMs, int32_t biasMinutes);

// The line of a log file for one entry, with its end of line: "<time> <source> <type>: <text>", the
// type as "error", "warning" or "information", control characters of the text as "#" and three
// octal digits, so an entry always stays one line.
std::string EventLogLine(int64_t utcMs, int32_t biasMinutes, std::string_view source, EventType type,
                         std::string_view text);

// A file that receives the entries in place of syslog; an empty path returns to the environment
// variable, then to syslog.
void SetEventLogFile(std::string path);

// The socket syslog listens on; an empty path returns to the system's ("/dev/log"). For tests.
void SetSyslogSocket(std::string path);

}  // namespace qv::platform

// The form an entry takes in a log file.
#include "platform/PlatformEventLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qv::platform {
namespace {

const char* TypeWord(EventType type) {
  switch (type) {
    case EventType::Error: return "error";
    case EventType::Warning: return "warning";
    case EventType::Information: return "information";
  }
  return "error";
}

// One entry stays one line of the file.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // Control bytes and DEL become "#" and three octal digits, so a line feed (0x0A) becomes
    // "#012".
    if (b < 0x20 || b == 0x7F) {
      // Five bytes: "#", three digits and the terminator.
      char esc[5];
      std::snprintf(esc, sizeof esc, "#%03o", b);
      out += esc;
    } else {
      out += c;
    }
  }
}

}  // namespace

// Converts UTC to local time by subtracting the bias, so a bias of 180 (UTC-3) moves the time
// three hours back.
std::string EventLogTime(int64_t utcMs, int32_t biasMinutes) {
  using namespace std::chrono;
  const int64_t localMs = utcMs - int64_t{biasMinutes} * 60000;
  // floor picks the day at or before the moment, even before 1970, which keeps ofDay in
  // 0..86399999.
  const sys_days day = floor<days>(sys_time<milliseconds>(milliseconds(localMs)));
  const year_month_day date(day);
  const int64_t ofDay = localMs - duration_cast<milliseconds>(day.time_since_epoch()).count();
  // The printed offset is the bias negated: a bias of 180 prints "-03:00", and a bias of -60
  // prints "+01:00".
  const int32_t offset = -biasMinutes;
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(ofDay / 3600000), static_cast<int>(ofDay / 60000 % 60),
                static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000), offset < 0 ? '-' : '+',
                std::abs(offset) / 60, std::abs(offset) % 60);
  return text;
}

// Builds "<time> <source> <type>: <text>" plus a line feed; only the text is escaped.
std::string EventLogLine(int64_t utcMs, int32_t biasMinutes, std::string_view source, EventType type,
                         std::string_view text) {
  std::string line = EventLogTime(utcMs, biasMinutes);
  line += ' ';
  line += source;
  line += ' ';
  line += TypeWord(type);
  line += ": ";
  AppendEscaped(line, text);
  line += '\n';
  return line;
}

}  // namespace qv::platform

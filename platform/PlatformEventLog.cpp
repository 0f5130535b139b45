// The form an entry takes in a log file.
#include "platform/PlatformEventLog.h"

#include <cstdio>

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
    if (b < 0x20 || b == 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "#%03o", b);
      out += esc;
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string EventLogLine(std::string_view source, EventType type, std::string_view text) {
  std::string line(source);
  line += ' ';
  line += TypeWord(type);
  line += ": ";
  AppendEscaped(line, text);
  line += '\n';
  return line;
}

}  // namespace qv::platform

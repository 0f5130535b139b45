#include "engine/UnitLocalLog.h"

#include <algorithm>
#include <limits>

#include "common/UnitDateUtils.h"
#include "common/UnitFileUtils.h"
#include "common/UnitStringUtils.h"
#include "engine/UnitLocalTrust.h"

namespace qv {

int32_t LogIndent = 0;

namespace {

constexpr int kIndentWidth = 3;
// Deeper nesting than any program writes is written at this depth: an entry of many opening lines
// would otherwise grow the file with the square of its length, and every later entry with it.
constexpr int32_t kMaxIndentLevels = 64;
// The log takes only complete lines: a CR or LF inside one would start a line that no entry wrote.
// Both are written as blanks, as is a NUL.
constexpr std::string_view kLineBreak = "\r\n";

// The file name of a path without its folder and without its extension (from the last dot on).
std::string BareFileName(std::string_view Path) {
  const size_t sep = Path.find_last_of("\\/:");
  std::string_view name = sep == std::string_view::npos ? Path : Path.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

// A NUL ends the text for many readers of the file.
void BlankLineEnds(std::string& Line) {
  for (char& c : Line)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
}

}  // namespace

std::string LogFileName(double Moment) {
  return std::string(kLogsFolder) + BareFileName(HostFileName()) + " - " + FormatStamp(2, Moment) + ".LOG";
}

bool LogText(std::string_view Text, int Level) {
  if (Level == 3) return true;
  std::string text(Text);
  std::string marker = "L";
  if (Level != 0) {
    marker = "!";
    text = FormatText("LOGLEVEL %d IS NOT RECOGNIZED.", {Level}) + std::string(kLineBreak) + text;
  }
  // One moment for the file's local date and the lines' UTC stamp, so both name the same time.
  const double now = Now();
  const std::string path = LogFileName(now);
  std::string prefix = "[" + UTCStamp(now) + "] " + marker + " ";
  // The entry goes to the file in one append, so another writer's lines never land inside it.
  std::string entry;
  // Cut by offset: a long entry of many lines stays linear.
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find(kLineBreak);
    std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + kLineBreak.size());
    BlankLineEnds(line);
    if (TrimText(line) == "}" && LogIndent > std::numeric_limits<int32_t>::min()) --LogIndent;
    const int32_t levels = std::clamp<int32_t>(LogIndent, 0, kMaxIndentLevels);
    std::string out = prefix + std::string(size_t(kIndentWidth) * size_t(levels), ' ') + line;
    if (out.back() == '{' && LogIndent < std::numeric_limits<int32_t>::max()) ++LogIndent;
    entry += out;
    entry += kLineBreak;
    prefix.assign(prefix.size(), ' ');
  }
  // The lines are the host program's own: no other account reads them.
  return entry.empty() || SaveTextFile(path, entry, true, platform::FileAccess::OwnerOnly);
}

}  // namespace qv

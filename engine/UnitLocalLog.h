// The engine's daily log file in the logs folder of the program-data tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::string_view kLogsFolder = "($CommomProgramData)\\Quorvane\\Logs\\";

// The indentation level that every entry of the process shares: a line "}" lowers it before it is
// written, a line ending in "{" raises it after. 0 at load, never reset; below 0 indents nothing.
extern int32_t LogIndent;

// The log file of the local day that Moment (local time) falls on: the logs folder, the host
// program's file name without folder and extension, " - ", the date as YYYY-MM-DD and ".LOG".
std::string LogFileName(double Moment);

// Appends Text (one line per line of it) at Level (0 plain, unknown levels "!") as one entry, all its
// lines in one append; false when the entry could not be written.
bool LogText(std::string_view Text, int Level);

}  // namespace qv

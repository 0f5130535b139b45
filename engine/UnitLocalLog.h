// The engine's daily log file in the logs folder of the program-data tree.
#pragma once

#include <string_view>

namespace qv {

inline constexpr std::string_view kLogsFolder = "($CommomProgramData)\\Quorvane\\Logs\\";

// Appends Text (one line per line of it) at Level (0 plain, unknown levels "!"); false when a line
// could not be written.
bool LogText(std::string_view Text, int Level);

}  // namespace qv

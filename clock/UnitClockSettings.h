// The clock's one setting: which time server it asks. "qvClock.XML" beside the program holds
// <Config Server="..." Port="..." TimeoutMs="..."/>; a missing file or attribute, or a value out of
// range, gives the default.
#pragma once

#include <string_view>

#include "clock/UnitSntp.h"

namespace qv {

inline constexpr std::string_view kClockSettingsFile = "($App)\\qvClock.XML";
inline constexpr std::string_view kDefaultTimeServer = "pool.ntp.org";
inline constexpr int kDefaultTimeoutMs = 3000;
// A longer wait would keep an unattended run from its end for no good reason.
inline constexpr int kMaxTimeoutMs = 60000;

TSntpServer LoadClockSettings(std::string_view FileName = kClockSettingsFile);

}  // namespace qv

// Identifiers: the GUID form, unique everywhere, and a short time form that sorts by time.
#pragma once

#include <string>

#include "common/UnitDateUtils.h"

namespace qv {

// GuidForm: 32 upper-case hexadecimal digits of a new random GUID. Otherwise 12 base-36 digits:
// seconds since 2000-01-01 00:00 of Moment (or of now when Moment is 0) in 7 digits, its
// milliseconds in 2, a counter of identifiers made with the same millisecond part in 2 and a random
// digit. Raises std::runtime_error only when the system has no random source.
std::string NewId(bool GuidForm, double Moment = 0);

}  // namespace qv

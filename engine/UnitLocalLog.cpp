#include "engine/UnitLocalLog.h"

namespace qv {

// The log file is not written yet.
bool LogText(std::string_view, int) { return false; }

}  // namespace qv

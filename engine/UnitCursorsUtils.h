// The busy cursor that a running task may show. There is no display: the screen's cursor is a
// process value that only the pulsing thread touches, and what can be seen is the value shown.
#pragma once

#include <cstdint>

namespace qv {

// A platform cursor identifier; 0 is the default arrow.
using TCursor = int16_t;
inline constexpr TCursor crDefault = 0;
inline constexpr TCursor crAppStart = -19;

// The cursor the screen shows.
extern TCursor ScreenCursor;
// Open BeginWait calls; a negative count is taken as 0 by ApplyCursor.
extern int32_t AppStartCount;
// The cursor shown again when the last BeginWait of a nest ends.
extern TCursor SavedCursor;

// The first call of a nest saves the screen's cursor; every call shows the app-start cursor.
void BeginWait();
// Shows the saved cursor again once the count is back at 0; an extra call clamps the count at 0.
void EndWait();
void SaveCursor();
void ApplyCursor();

}  // namespace qv

/*
 * Nested waits share one count, and the screen shows the app-start cursor while that count is
 * positive.
 */
#include "engine/UnitCursorsUtils.h"

namespace qv {

constinit TCursor ScreenCursor = crDefault;
constinit int32_t AppStartCount = 0;
constinit TCursor SavedCursor = crDefault;

void BeginWait() {
  // The cursor is saved before the increment, so only the outermost call of a nest saves it.
  SaveCursor();
  ++AppStartCount;
  ApplyCursor();
}

void EndWait() {
  --AppStartCount;
  ApplyCursor();
}

void SaveCursor() {
  if (AppStartCount == 0) SavedCursor = ScreenCursor;
}

void ApplyCursor() {
  if (AppStartCount < 0) AppStartCount = 0;
  ScreenCursor = AppStartCount > 0 ? crAppStart : SavedCursor;
}

}  // namespace qv

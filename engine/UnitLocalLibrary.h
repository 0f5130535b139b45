// The order of the library's start and end. The start runs on the thread that loads the library
// (the scheduler's timer belongs to that thread); the end runs the same steps in reverse, the export
// unit first.
#pragma once

#include <span>

namespace qv {

struct TLibraryStep {
  const char* Unit;
  void (*Start)();  // nullptr: nothing to do at the start
  void (*End)();    // nullptr: nothing to do at the end
};

// The steps in start order.
std::span<const TLibraryStep> LibrarySteps();

// Each unit's start in order, then each unit's end in reverse order. Nothing escapes either.
void StartUnits();
void EndUnits();

// For tests: told of each step as it is taken.
using TLibraryStepSink = void (*)(const char* Unit, bool Starting);
extern TLibraryStepSink LibraryStepSink;

}  // namespace qv

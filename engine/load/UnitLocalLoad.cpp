// Starts the library while it loads, on the loading thread, before any code of the program that
// loaded it runs. This object is linked after every other object and archive of the library, so its
// constructor runs after each of their static objects is constructed.
#include "engine/UnitLocalExports.h"

namespace {

__attribute__((constructor)) void LibraryLoaded() { qv::StartLibrary(); }

}  // namespace

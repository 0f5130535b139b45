// The library's export unit: the process-wide exchange buffer behind SetBuffer, Execute and
// GetBuffer (declared in UnitLocalExports.cpp with C linkage).
#pragma once

#include <string>

namespace qv {

// Run by the library's start and end (UnitLocalLibrary); the end empties the buffer.
void InitializeExports();
void FinalizeExports();

// The start of the library that holds this unit: its units in order, then the registration of its
// end. Each export runs it once before it does anything else (see UnitLocalExports.cpp).
void StartLibrary();

// One exchange on a request text: the response text replaces it. False for an unknown command, a
// refused one, or any error (the text then still holds the request).
bool ExecuteRequest(std::string& Buffer);

}  // namespace qv

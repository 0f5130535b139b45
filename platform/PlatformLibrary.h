// Shared libraries loaded by file name at run time, the stand-in for LoadLibrary, GetProcAddress
// and FreeLibrary.
#pragma once

#include <string>

namespace qv::platform {

// An opaque handle of a loaded library; nullptr stands for none.
using TLibraryHandle = void*;

// Loads a library through the system's library search (a name without "/") or from the given
// file, resolving all its symbols at once. nullptr when it cannot be loaded.
TLibraryHandle LoadLibraryFile(const std::string& FileName);

// The address of the exported entry Name, nullptr when the library has none (or Library is none).
void* FindLibraryEntry(TLibraryHandle Library, const std::string& Name);

// Releases a handle of LoadLibraryFile; none is ignored.
void FreeLibraryFile(TLibraryHandle Library);

// Why the last load or look-up on this thread failed, '' when it did not.
std::string LastLibraryError();

}  // namespace qv::platform

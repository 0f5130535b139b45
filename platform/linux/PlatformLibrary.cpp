/*
 * Loads shared libraries and looks up their entries through the dynamic loader, keeping each
 * thread's last loader error text for LastLibraryError to return; each load or lookup clears that
 * text first and fills it only on failure.
 */
#include "platform/PlatformLibrary.h"

#include <dlfcn.h>

namespace qv::platform {

namespace {

thread_local std::string LastError;

void TakeError() {
  const char* text = dlerror();
  LastError = text ? text : "";
}

}  // namespace

TLibraryHandle LoadLibraryFile(const std::string& FileName) {
  LastError.clear();
  if (FileName.empty()) {
    LastError = "no library name";
    return nullptr;
  }
  // Clears any pending loader error, so TakeError reads only the one this call causes.
  dlerror();
  // Local binding keeps a loaded library's symbols from taking the place of the program's own.
  void* handle = dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) TakeError();
  return handle;
}

void* FindLibraryEntry(TLibraryHandle Library, const std::string& Name) {
  LastError.clear();
  if (!Library) return nullptr;
  dlerror();
  void* entry = dlsym(Library, Name.c_str());
  if (!entry) TakeError();
  return entry;
}

void FreeLibraryFile(TLibraryHandle Library) {
  if (Library) dlclose(Library);
}

std::string LastLibraryError() { return LastError; }

}  // namespace qv::platform

// File helpers. Every path is a Windows path whose macros are expanded first (ExpandPathMacros);
// failures come back as false (or a path), except from WipeFile, which raises.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv {

// What WipeFile raises when the file cannot be opened, overwritten or deleted.
class EFileError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The folder part of a path, up to and including its last "\", "/" or ":"; '' when it has none.
std::string ExtractFilePath(std::string_view Path);

// The file exists (a file, not a folder) after macro expansion.
bool FileExistsExpanded(std::string_view Path);

// Overwrites the file's whole length with "A" bytes, flushes that to the disk and deletes the file.
// Raises EFileError when the file is missing or any step fails.
void WipeFile(std::string_view Path);

// The expanded path when no file has it; otherwise the first free of "name (2).ext", "name (3).ext",
// ... (the extension runs from the last "." of the file name; a name without one gets " (n)").
std::string UniqueFileName(std::string_view Path);

// The expanded name a temporary file starts from: "($MyTemp)\File" + a time-form identifier + Ext
// (Ext with its dot). Nothing is created.
std::string TempFilePattern(std::string_view Ext);

// A new temporary file named after TempFilePattern (or its next free numbered name), created empty,
// exclusively, never through a link and readable by the owner only, so no one else can have
// prepared it. '' when no file could be created.
std::string TempFileName(std::string_view Ext);

// The whole file as 8-bit text; false (Text unchanged) on any error.
bool LoadTextFile(std::string_view Path, std::string& Text);

// Writes the text as the whole file, or appends it when Append is true, creating the file's folder
// (CreateFolderTree: false at once for a folder that another account could change). A file that
// cannot be opened is tried again 1 ms later, up to 100 times more. A replaced file
// changes at once from the old content to the new, so a failed write leaves the old one whole.
// Access as for the platform's replace and append (owner-only: a file of ours alone).
bool SaveTextFile(std::string_view Path, std::string_view Text, bool Append,
                  platform::FileAccess Access = platform::FileAccess::Usual);

// Test seam: called before every opening attempt of SaveTextFile with the attempt's number (from 1).
void SetSaveAttemptHook(std::function<void(int Attempt)> Hook);

// Sets the reference to none, then frees the object it held, so the object's teardown never
// reaches itself through the reference.
template <class T>
void FreeAndNilObject(std::unique_ptr<T>& Obj) {
  std::unique_ptr<T> held(Obj.release());
}

template <class T>
void FreeAndNilObject(T*& Obj) {
  T* held = Obj;
  Obj = nullptr;
  delete held;
}

}  // namespace qv

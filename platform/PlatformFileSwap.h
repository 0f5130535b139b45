// A file written beside its target and then moved over it: the new file is made only by us (never an
// existing file, never through a link), flushed, and renamed in one step, so a reader sees the old
// content or the new one and a link planted at either name is never followed. Paths are the
// system's own (Windows) paths, as in PlatformFiles.h.
#pragma once

#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv::platform {

// Creates a new file for writing, with the usual permissions or readable and writable by its owner
// (us) only: fails when anything (a file, a folder, a link, dangling or not) already has the name,
// so no one can have prepared the file or its permissions.
FileHandle CreateNewFile(std::string_view path, FileAccess access = FileAccess::Usual);

// Writes all bytes, flushes them to the disk and closes the file; false when any step failed.
bool WriteSyncClose(FileHandle& file, std::string_view bytes);

// True when something (of any kind, a dangling link too) has the name.
bool PathTaken(std::string_view path);
// True when the name is a symbolic link.
bool IsSymbolicLink(std::string_view path);

// Moves a file to a new name in one step; with replace, a file at the new name is replaced (a folder
// is not), else the move fails when the new name is taken.
bool RenameFile(std::string_view from, std::string_view to, bool replace);

}  // namespace qv::platform

// Marks that a file is in use, kept by an open handle: a cleanup of another process (or another
// part of this one) that finds a file marked leaves it alone. The marks are advisory; they stop no
// reader or writer, and end when the handle that made them is closed, or its process ends.
#pragma once

#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv::platform {

// Marks the open file as in use for as long as this handle stays open; false when it cannot be.
bool MarkInUse(const FileHandle& file);

// True when some open handle, of any process, marks the regular file at the path (a Windows path;
// a link is not followed) as in use; false when none does or the path names no such file.
bool MarkedInUse(std::string_view path);

}  // namespace qv::platform

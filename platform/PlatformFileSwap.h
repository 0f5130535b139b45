// A file written beside its target and then moved over it: the new file is made only by us (never an
// existing file, never through a link), flushed, and renamed in one step, so a reader sees the old
// content or the new one and a link planted at either name is never followed. Paths are the
// system's own (Windows) paths, as in PlatformFiles.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv::platform {

// Creates a new file for writing, readable by all and writable by us (Usual, Public) or readable and
// writable by us alone (OwnerOnly), whatever the file-creation mask: fails when anything (a file, a
// folder, a link, dangling or not) already has the name, so no one can have prepared the file or its
// permissions.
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

// A folder held open while many new files are written into it and moved to their final names, so
// that they can be made durable together: their content flushed to the disk in one step before
// they are moved, and the folder's names in one step after, rather than one flush per file. Every
// name is a plain file name inside the folder; the folder stays the one that was opened, whatever
// later takes its path.
class FolderHandle {
public:
  FolderHandle() = default;
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens a folder (a Windows path; links on the way are followed); an unopened handle when it is
  // missing or no folder. Opened before the files are written, so that FlushFiles sees their
  // failed writes.
  static FolderHandle Open(std::string_view windowsFolder);
  bool IsOpen() const { return fd_ >= 0; }

  // As CreateNewFile, for a name in this folder; unopened for a name that is not a plain file name.
  FileHandle CreateNewFile(std::string_view name, FileAccess access = FileAccess::Usual) const;
  // Moves a file (never a folder) to a new name in this folder; fails when the new name is taken.
  bool RenameFile(std::string_view from, std::string_view to) const;
  // Deletes a file (not a folder); true when it is gone.
  bool DeleteFile(std::string_view name) const;
  // Flushes to the disk the content of every file written on the folder's disk since it was
  // opened, the files written into it among them; false when the disk reported a failed write
  // since then.
  bool FlushFiles() const;
  // Flushes the folder's own names: the files made, moved and deleted in it.
  bool FlushNames() const;

private:
  explicit FolderHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True for a name that stands for a file inside a folder: not empty, no "/" or NUL, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace qv::platform

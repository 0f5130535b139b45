/*
 * Wraps Linux file calls for Windows-style paths, each mapped through ToHostPath and failing when
 * it has no host form. New files are created exclusively, and renames refuse folders. FolderHandle
 * holds one directory descriptor, so names created, renamed or deleted through it stay inside that
 * folder even if its path changes.
 */
#include "platform/PlatformFileSwap.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/PlatformPaths.h"
#include "platform/linux/HostFiles.h"

namespace qv::platform {
namespace {

// lstat, so a link reports itself and not its target.
bool Lstat(std::string_view path, struct stat& st) {
  const std::optional<std::string> host = ToHostPath(path);
  return host && lstat(host->c_str(), &st) == 0;
}

}  // namespace

FileHandle CreateNewFile(std::string_view path, FileAccess access) {
  const std::optional<std::string> host = ToHostPath(path);
  if (!host) return FileHandle();
  // CreateNewFileAt adds O_EXCL, so a name that already exists fails.
  return host::CreateNewFileAt(AT_FDCWD, *host, O_WRONLY, host::NewFileMode(access));
}

bool WriteSyncClose(FileHandle& file, std::string_view bytes) {
  if (!file.IsOpen()) return false;
  // fsync runs only after a full write, and the handle is always closed.
  const bool written = WriteAll(file, bytes) && fsync(file.Descriptor()) == 0;
  return file.Close() && written;
}

bool PathTaken(std::string_view path) {
  struct stat st {};
  return Lstat(path, st);
}

bool IsSymbolicLink(std::string_view path) {
  struct stat st {};
  return Lstat(path, st) && S_ISLNK(st.st_mode);
}

bool RenameFile(std::string_view from, std::string_view to, bool replace) {
  const std::optional<std::string> source = ToHostPath(from);
  const std::optional<std::string> target = ToHostPath(to);
  if (!source || !target) return false;
  struct stat st {};
  // The source must exist and must not be a folder; a link is moved itself.
  if (lstat(source->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (replace) {
    // rename(2) would also replace an empty folder; a file never takes a folder's place here.
    struct stat present {};
    if (lstat(target->c_str(), &present) == 0 && S_ISDIR(present.st_mode)) return false;
    return ::rename(source->c_str(), target->c_str()) == 0;
  }
  // RENAME_NOREPLACE makes the check and the move one step, failing when the target exists.
  return syscall(SYS_renameat2, AT_FDCWD, source->c_str(), AT_FDCWD, target->c_str(), RENAME_NOREPLACE) == 0;
}

bool IsPlainFileName(std::string_view name) {
  // Rejecting "/" and NUL keeps each name a single entry of the folder.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

FolderHandle::~FolderHandle() {
  if (fd_ >= 0) close(fd_);
}

// The other handle is left at -1, so its destructor closes nothing.
FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FolderHandle FolderHandle::Open(std::string_view windowsFolder) {
  const std::optional<std::string> host = ToHostPath(windowsFolder);
  if (!host) return FolderHandle();
  return FolderHandle(open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

FileHandle FolderHandle::CreateNewFile(std::string_view name, FileAccess access) const {
  if (fd_ < 0 || !IsPlainFileName(name)) return FileHandle();
  return host::CreateNewFileAt(fd_, std::string(name), O_WRONLY, host::NewFileMode(access));
}

bool FolderHandle::RenameFile(std::string_view from, std::string_view to) const {
  if (fd_ < 0 || !IsPlainFileName(from) || !IsPlainFileName(to)) return false;
  const std::string source(from), target(to);
  struct stat st {};
  if (fstatat(fd_, source.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return false;
  // Both names lie in this folder; the target is never replaced.
  return syscall(SYS_renameat2, fd_, source.c_str(), fd_, target.c_str(), RENAME_NOREPLACE) == 0;
}

bool FolderHandle::DeleteFile(std::string_view name) const {
  if (fd_ < 0 || !IsPlainFileName(name)) return false;
  // Without AT_REMOVEDIR a folder is never removed.
  return unlinkat(fd_, std::string(name).c_str(), 0) == 0;
}

bool FolderHandle::FlushFiles() const {
  // One flush of the folder's file system writes every file's content at once; since Linux 5.8 it
  // also reports a write that failed since this descriptor was opened.
  return fd_ >= 0 && syncfs(fd_) == 0;
}

// Flushing the folder itself makes its creations, renames and deletions durable.
bool FolderHandle::FlushNames() const { return fd_ >= 0 && fsync(fd_) == 0; }

}  // namespace qv::platform

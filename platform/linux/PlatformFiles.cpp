#include "platform/linux/HostFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/PlatformEventLog.h"
#include "platform/PlatformPaths.h"

namespace qv::platform {
namespace {

// Numbered names tried before creation gives up; a folder with this many leftovers is broken.
constexpr int kMaxNumberedNames = 10000;

// An honest appender holds the lock for one write; anyone who can open the file can take it too, so
// an append waits this long at most and then writes without it rather than hang or lose the text.
constexpr int64_t kAppendLockWaitMs = 2000;

std::string ErrorText(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\": " + std::strerror(errno);
}

// Opens without blocking on a FIFO or device someone put in the file's place, and keeps the
// descriptor only when it is a regular file.
FileHandle OpenRegular(const std::string& path, int flags, mode_t mode = 0) {
  FileHandle file(open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode));
  if (!file.IsOpen()) return file;
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return FileHandle();
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return FileHandle();
  }
  const int fl = fcntl(file.Descriptor(), F_GETFL);
  if (fl >= 0) fcntl(file.Descriptor(), F_SETFL, fl & ~O_NONBLOCK);
  return file;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a rename durable; a folder that cannot be flushed only weakens the guarantee.
void FlushFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

int64_t MonotonicMs() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

// Takes the file's exclusive lock (per open file, so other threads' opens wait as other processes'
// do), waiting kAppendLockWaitMs at most; false when it could not be had.
bool LockForAppend(const FileHandle& file) {
  const int64_t deadline = MonotonicMs() + kAppendLockWaitMs;
  for (;;) {
    if (flock(file.Descriptor(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK || MonotonicMs() >= deadline) return false;
    const timespec pause{0, 200 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Writes the bytes, retrying short writes, until all are written or a write fails; how many were.
size_t WriteAsMuch(const FileHandle& file, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(file.Descriptor(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Writes all bytes at the end of a file opened for appending. A write cut short (a full disk, a
// file size limit) takes back what it wrote, so the file never ends in a piece of the text: a line
// cut there would swallow the next one. What another writer appended after our piece (only one
// that ignores the lock can) is never cut: then our piece stays.
bool AppendWhole(const FileHandle& file, std::string_view bytes) {
  struct stat before {};
  const bool sized = fstat(file.Descriptor(), &before) == 0;
  const size_t done = WriteAsMuch(file, bytes);
  if (done == bytes.size()) return true;
  struct stat after {};
  if (done > 0 && sized && fstat(file.Descriptor(), &after) == 0 &&
      after.st_size == before.st_size + static_cast<off_t>(done))
    (void)ftruncate(file.Descriptor(), before.st_size);
  return false;
}

FileError ErrorOfErrno() {
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
      return FileError::NotFound;
    case EACCES:
    case EPERM:
      return FileError::AccessDenied;
    case EISDIR:
    case EINVAL:
      return FileError::NotAFile;
    default:
      return FileError::ReadFailed;
  }
}

void Report(FileError* error, FileError value) {
  if (error) *error = value;
}

// Opens a regular file to append to it, never through a link, creating it with exactly `newMode` when
// it is missing.
FileHandle OpenForAppend(const std::string& path, mode_t newMode) {
  // A file deleted between the two opens is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileHandle file = host::CreateNewFileAt(AT_FDCWD, path, O_WRONLY | O_APPEND, newMode);
    if (file.IsOpen() || errno != EEXIST) return file;
    file = OpenRegular(path, O_WRONLY | O_APPEND | O_NOFOLLOW);
    if (file.IsOpen() || errno != ENOENT) return file;
  }
  return FileHandle();
}

}  // namespace

FileHandle::~FileHandle() { Close(); }

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int FileHandle::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  const int fd = Release();
  return close(fd) == 0;
}

namespace host {

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FileModifiedMs(const std::string& path, int64_t& utcMs) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  utcMs = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, uint64_t maxSize, FileError* error) {
  FileHandle file = OpenRegular(path, O_RDONLY);
  if (!file.IsOpen()) {
    Report(error, ErrorOfErrno());
    return false;
  }
  struct stat st {};
  size_t expected = 0;
  if (fstat(file.Descriptor(), &st) == 0 && st.st_size > 0) {
    if (static_cast<uint64_t>(st.st_size) > maxSize) {
      Report(error, FileError::TooLarge);
      return false;
    }
    expected = static_cast<size_t>(st.st_size);
  }
  // The file may hold a key. Its bytes go to the heap from the first (past a short string's room
  // inside this frame); what any read put into buf, and what was kept of a read that fails, is
  // overwritten before this returns (data handed to the caller is empty by then).
  std::string data;
  data.reserve(std::max<size_t>(expected, 64));
  char buf[65536];
  size_t used = 0;
  struct Wipe {
    char* buf;
    const size_t& used;
    std::string& data;
    ~Wipe() {
      explicit_bzero(buf, used);
      explicit_bzero(data.data(), data.size());
    }
  } wipe{buf, used, data};
  for (;;) {
    const ssize_t n = read(file.Descriptor(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Report(error, FileError::ReadFailed);
      return false;
    }
    used = std::max(used, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (static_cast<uint64_t>(n) > maxSize - data.size()) {
      Report(error, FileError::TooLarge);
      return false;
    }
    if (data.capacity() - data.size() < static_cast<size_t>(n)) {
      // Growing moves the bytes: the block they leave is wiped before it goes.
      std::string larger;
      larger.reserve(std::max(2 * data.capacity(), data.size() + static_cast<size_t>(n)));
      larger.assign(data);
      explicit_bzero(data.data(), data.size());
      data.swap(larger);
    }
    data.append(buf, static_cast<size_t>(n));
  }
  bytes = std::move(data);
  Report(error, FileError::None);
  return true;
}

bool ReadFileChunks(const std::string& path, size_t chunkSize, const std::function<bool(std::string_view)>& consume,
                    FileError* error) {
  FileHandle file = OpenRegular(path, O_RDONLY);
  if (!file.IsOpen()) {
    Report(error, ErrorOfErrno());
    return false;
  }
  std::string chunk(chunkSize == 0 ? 1 : chunkSize, '\0');
  // The chunk may hold part of a key: it is wiped before it goes.
  struct Wipe {
    std::string& chunk;
    ~Wipe() { explicit_bzero(chunk.data(), chunk.size()); }
  } wipe{chunk};
  for (;;) {
    const ssize_t n = read(file.Descriptor(), chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Report(error, FileError::ReadFailed);
      return false;
    }
    if (!consume(std::string_view(chunk.data(), static_cast<size_t>(n)))) {
      Report(error, FileError::Stopped);
      return false;
    }
  }
  Report(error, FileError::None);
  return true;
}

FileHandle CreateExclusiveFile(const std::string& path, int* number) {
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    const std::string name = NumberedFileName(path, n);
    FileHandle file = CreateNewFileAt(AT_FDCWD, name, O_RDWR, NewFileMode(FileAccess::OwnerOnly));
    if (file.IsOpen()) {
      if (number) *number = n;
      return file;
    }
    if (errno != EEXIST) break;
  }
  return FileHandle();
}

WriteResult ReplaceFileContent(const std::string& path, std::string_view bytes, FileAccess access) {
  struct stat old {};
  const bool hadFile = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  int number = 1;
  const std::string tempBase = path + ".~tmp";
  FileHandle temp = CreateExclusiveFile(tempBase, &number);
  if (!temp.IsOpen()) return WriteResult::NotOpened;
  const std::string tempName = NumberedFileName(tempBase, number);

  // The owner first: changing it clears set-id bits that the mode then restores. A public or
  // owner-only file stays ours: whoever made the old one (anyone who may write the folder) must not
  // get it.
  const bool carryOver = access == FileAccess::Usual && hadFile;
  if (carryOver && geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
    (void)fchown(temp.Descriptor(), old.st_uid, old.st_gid);
  if (fchmod(temp.Descriptor(), carryOver ? (old.st_mode & 07777) : NewFileMode(access)) != 0) {
    temp.Close();
    unlink(tempName.c_str());
    return WriteResult::NotOpened;
  }

  const bool written = WriteAll(temp, bytes) && fsync(temp.Descriptor()) == 0;
  if (!temp.Close() || !written || rename(tempName.c_str(), path.c_str()) != 0) {
    unlink(tempName.c_str());
    return WriteResult::NotWritten;
  }
  FlushFolder(FolderOf(path));
  return WriteResult::Written;
}

WriteResult AppendFileContent(const std::string& path, std::string_view bytes, FileAccess access) {
  // Never through a link in the file's place: whoever may write the folder could aim it anywhere.
  const bool ownerOnly = access == FileAccess::OwnerOnly;
  FileHandle file = OpenForAppend(path, NewFileMode(access));
  if (!file.IsOpen()) return WriteResult::NotOpened;
  // Another account's file at the name would hand it our lines; one of ours that others may read is
  // made ours alone again.
  struct stat st {};
  if (ownerOnly && (fstat(file.Descriptor(), &st) != 0 || st.st_uid != geteuid())) return WriteResult::NotWritten;
  if (ownerOnly && (st.st_mode & 07777) != NewFileMode(access) && fchmod(file.Descriptor(), NewFileMode(access)) != 0)
    return WriteResult::NotWritten;
  // The lock keeps each append whole beside other writers' (closing the file releases it).
  (void)LockForAppend(file);
  const bool written = AppendWhole(file, bytes);
  if (!file.Close() || !written) return WriteResult::NotWritten;
  return WriteResult::Written;
}

bool WipeAndDeleteFile(const std::string& path, std::string& error) {
  FileHandle file = OpenRegular(path, O_RDWR | O_NOFOLLOW);
  if (!file.IsOpen()) {
    error = ErrorText("Cannot open file", path);
    return false;
  }
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) {
    error = ErrorText("Cannot read the size of file", path);
    return false;
  }
  const std::string chunk(65536, 'A');
  off_t offset = 0;
  while (offset < st.st_size) {
    const size_t want = static_cast<size_t>(std::min<off_t>(st.st_size - offset, static_cast<off_t>(chunk.size())));
    const ssize_t n = pwrite(file.Descriptor(), chunk.data(), want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = ErrorText("Cannot overwrite file", path);
      return false;
    }
    offset += n;
  }
  // Without the flush the overwrite may still sit in the cache when the file is unlinked, and the
  // old blocks are freed unchanged.
  if (fsync(file.Descriptor()) != 0 || !file.Close()) {
    error = ErrorText("Cannot flush file", path);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    error = ErrorText("Cannot delete file", path);
    return false;
  }
  return true;
}

bool DeleteFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return unlink(path.c_str()) == 0;
}

FolderAccess CheckFolderAccess(const std::string& folder, bool write) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return errno == ENOENT ? FolderAccess::Missing : FolderAccess::Denied;
  const int mode = write ? R_OK | W_OK | X_OK : R_OK | X_OK;
  if (!S_ISDIR(st.st_mode) || faccessat(AT_FDCWD, folder.c_str(), mode, AT_EACCESS) != 0) return FolderAccess::Denied;
  return FolderAccess::Granted;
}

mode_t NewFileMode(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0644; }

FileHandle CreateNewFileAt(int folder, const std::string& name, int flags, mode_t mode) {
  // O_EXCL also refuses a dangling link, so nothing prepared under the name is ever opened.
  FileHandle file(openat(folder, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  // The mask may only have taken bits away; the file is new and ours, so no one saw it wider.
  if (file.IsOpen() && fchmod(file.Descriptor(), mode) != 0) {
    const int error = errno;
    file.Close();
    unlinkat(folder, name.c_str(), 0);
    errno = error;
  }
  return file;
}

std::string OthersMayChange(const struct stat& st, uid_t us, bool strict) {
  if (st.st_uid != 0 && st.st_uid != us) return "belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  if (!strict && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return {};
  return (st.st_mode & S_IWOTH) != 0 ? "may be written by every user" : "may be written by its group";
}

WalkEnd WalkPath(std::string_view resolved, int lastFlags, const std::function<bool(const PathStep&)>& visit,
                 FileHandle* last) {
  const bool rootIsLast = resolved.find_first_not_of('/') == std::string_view::npos;
  FileHandle step(open("/", rootIsLast ? lastFlags | O_CLOEXEC : O_PATH | O_DIRECTORY | O_CLOEXEC));
  FileHandle parent;
  std::string name;
  size_t at = 1;
  for (;;) {
    struct stat st {};
    if (!step.IsOpen() || fstat(step.Descriptor(), &st) != 0) return WalkEnd::NotOpened;
    const bool isLast = rootIsLast || at > resolved.size();
    const std::string_view path = resolved.substr(0, std::max<size_t>(at - 1, 1));
    if (!visit(PathStep{st, path, parent.Descriptor(), name, isLast})) return WalkEnd::Refused;
    if (isLast) break;
    size_t end = resolved.find('/', at);
    if (end == std::string_view::npos) end = resolved.size();
    name.assign(resolved.substr(at, end - at));
    const int flags = end == resolved.size() ? lastFlags : O_PATH | O_DIRECTORY;
    parent = std::move(step);
    step = FileHandle(openat(parent.Descriptor(), name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW));
    at = end + 1;
  }
  if (last) *last = std::move(step);
  return WalkEnd::Reached;
}

std::string ResolvedPath(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool TrustFolders(const std::string& resolved, TrustRule rule, std::string_view asked, FileHandle& last,
                  bool& refused) {
  refused = false;
  const uid_t us = geteuid();
  // Only the engine's own drive is ours to tighten; what lies above it is the machine's.
  const std::optional<std::string> root = DriveRoot();
  if (!root) {
    refused = true;
    return false;
  }
  std::string drive = ResolvedPath(*root);
  if (drive.empty()) drive = *root;
  const auto onDrive = [&](std::string_view path) {
    return path == drive || (path.starts_with(drive) && (drive == "/" || path[drive.size()] == '/'));
  };
  const auto folderText = [](std::string_view path) {
    std::string text = FromHostPath(path);
    if (text.empty() || text.back() != '\\') text += '\\';
    return text;
  };
  // A Windows folder ends in "\".
  const bool askedFolder = asked.ends_with('\\');
  const std::string stake = askedFolder ? "the files of \"" + std::string(asked) + "\"" : "\"" + std::string(asked) + "\"";
  const WalkEnd end = WalkPath(resolved, O_PATH | O_DIRECTORY, [&](const PathStep& step) {
    if (!S_ISDIR(step.Status.st_mode)) return false;
    const std::string why = OthersMayChange(step.Status, us, step.Last && rule == TrustRule::Strict);
    if (why.empty()) return true;
    const std::string text = "The folder \"" + folderText(step.Path) + "\" " + why;
    if (step.Status.st_uid == us && step.Parent >= 0 && onDrive(step.Path) &&
        fchmodat(step.Parent, step.Name.c_str(), step.Status.st_mode & 07755, 0) == 0) {
      ReportRefusal(text + ": only its owner may write it now, for " + stake);
      return true;
    }
    ReportRefusal(text + ": an account other than root and this one could change " + stake +
                  (askedFolder ? ", which are not used" : ", which is not used"));
    refused = true;
    return false;
  }, &last);
  return end == WalkEnd::Reached;
}

}  // namespace host

bool WriteAll(const FileHandle& file, std::string_view bytes) { return WriteAsMuch(file, bytes) == bytes.size(); }


// ---- on the system's paths ----

namespace {

// The path of this machine, or nullopt with errno set as for a path that names nothing.
std::optional<std::string> Host(std::string_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) errno = ENOENT;
  return host;
}

}  // namespace

bool FileExists(std::string_view path) {
  const std::optional<std::string> host = Host(path);
  return host && host::FileExists(*host);
}

bool FileModifiedMs(std::string_view path, int64_t& utcMs) {
  const std::optional<std::string> host = Host(path);
  return host && host::FileModifiedMs(*host, utcMs);
}

bool ReadWholeFile(std::string_view path, std::string& bytes, uint64_t maxSize, FileError* error) {
  const std::optional<std::string> host = Host(path);
  if (!host) {
    Report(error, FileError::NotFound);
    return false;
  }
  return host::ReadWholeFile(*host, bytes, maxSize, error);
}

bool ReadFileChunks(std::string_view path, size_t chunkSize, const std::function<bool(std::string_view)>& consume,
                    FileError* error) {
  const std::optional<std::string> host = Host(path);
  if (!host) {
    Report(error, FileError::NotFound);
    return false;
  }
  return host::ReadFileChunks(*host, chunkSize, consume, error);
}

FileHandle CreateExclusiveFile(std::string_view path, int* number) {
  const std::optional<std::string> host = Host(path);
  return host ? host::CreateExclusiveFile(*host, number) : FileHandle();
}

WriteResult ReplaceFileContent(std::string_view path, std::string_view bytes, FileAccess access) {
  const std::optional<std::string> host = Host(path);
  return host ? host::ReplaceFileContent(*host, bytes, access) : WriteResult::NotOpened;
}

WriteResult AppendFileContent(std::string_view path, std::string_view bytes, FileAccess access) {
  const std::optional<std::string> host = Host(path);
  return host ? host::AppendFileContent(*host, bytes, access) : WriteResult::NotOpened;
}

bool WipeAndDeleteFile(std::string_view path, std::string& error) {
  const std::optional<std::string> host = Host(path);
  if (!host) {
    error = "Cannot open file \"" + std::string(path) + "\": no such path";
    return false;
  }
  return host::WipeAndDeleteFile(*host, error);
}

bool DeleteFile(std::string_view path) {
  const std::optional<std::string> host = Host(path);
  return host && host::DeleteFile(*host);
}

FolderAccess CheckFolderAccess(std::string_view folder, bool write) {
  const std::optional<std::string> host = Host(folder);
  return host ? host::CheckFolderAccess(*host, write) : FolderAccess::Denied;
}

bool TrustFolder(std::string_view folder, TrustRule rule) {
  const std::optional<std::string> host = Host(folder);
  if (!host) return false;
  const std::string resolved = host::ResolvedPath(*host);
  FileHandle last;
  bool refused = false;
  return !resolved.empty() && host::TrustFolders(resolved, rule, folder, last, refused);
}

bool TrustFile(std::string_view path) {
  const std::optional<std::string> host = Host(path);
  if (!host || host->empty() || host->back() == '/') return false;
  // The folder that holds the name, and where the name leads when it is a link: a link in a folder
  // that others may write could be aimed elsewhere at any time.
  for (const std::string& named : {*host, host::ResolvedPath(*host)}) {
    if (named.empty()) return false;
    const std::string resolvedFolder = host::ResolvedPath(FolderOf(named));
    FileHandle dir;
    bool refused = false;
    if (resolvedFolder.empty() || !host::TrustFolders(resolvedFolder, TrustRule::Strict, path, dir, refused))
      return false;
    const std::string name = named.substr(named.rfind('/') + 1);
    struct stat st {};
    if (fstatat(dir.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(st.st_mode)) continue;
    if (!S_ISREG(st.st_mode)) return false;
    const std::string why = host::OthersMayChange(st, geteuid(), true);
    if (why.empty()) return true;
    ReportRefusal("The file \"" + FromHostPath(named) + "\" " + why +
                  ": an account other than root and this one could change it, so it is not used");
    return false;
  }
  return false;
}

namespace {

// A refusal stands until someone mends the folder: told again after a while, not at every use.
constexpr int64_t kReportAgainAfterMs = 10 * 60 * 1000;
// A few hundred bytes per text; the texts name the folders of one machine.
constexpr size_t kRememberedReports = 32;

struct Reports {
  std::mutex m;
  RefusalReporter reporter = nullptr;
  std::deque<std::pair<std::string, int64_t>> recent;  // text, when it was reported
};

Reports& ReportState() {
  static Reports* state = new Reports;  // reports may come while statics are destroyed
  return *state;
}

thread_local bool tReporting = false;

}  // namespace

void SetRefusalReporter(RefusalReporter reporter) {
  Reports& r = ReportState();
  std::lock_guard lock(r.m);
  r.reporter = reporter;
  // What went elsewhere has not been told to the new reporter.
  r.recent.clear();
}

void ReportRefusal(std::string_view text) {
  RefusalReporter reporter = nullptr;
  try {
    Reports& r = ReportState();
    std::lock_guard lock(r.m);
    const int64_t now = MonotonicMs();
    std::erase_if(r.recent, [&](const auto& seen) { return now - seen.second >= kReportAgainAfterMs; });
    if (std::any_of(r.recent.begin(), r.recent.end(), [&](const auto& seen) { return seen.first == text; })) return;
    if (r.recent.size() == kRememberedReports) r.recent.pop_front();
    r.recent.emplace_back(std::string(text), now);
    reporter = r.reporter;
  } catch (...) {
  }
  bool kept = false;
  if (reporter && !tReporting) {
    tReporting = true;
    try {
      kept = reporter(text);
    } catch (...) {
    }
    tReporting = false;
  }
  if (!kept) ReportEvent(EventType::Warning, text);
}

}  // namespace qv::platform

namespace qv::platform {
namespace {

// File times come from a clock that advances in ticks of a few milliseconds; a content changed
// within the same tick as an earlier one gets the same time. A change further back than this is
// past any tick: whatever changes the file later gets a later time.
constexpr int64_t kTimeStampSettleNs = 1'000'000'000;

int64_t Nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

}  // namespace

namespace host {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)};
}

bool GetFileIdentity(const std::string& path, FileIdentity& identity) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  identity = IdentityOf(st);
  return true;
}

bool ReadWholeFileWithIdentity(const std::string& path, std::string& bytes, uint64_t maxSize, FileIdentity& identity,
                               bool& settled, FileError* error) {
  settled = false;
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  FileHandle file = OpenRegular(path, O_RDONLY);
  struct stat before {};
  if (!file.IsOpen() || fstat(file.Descriptor(), &before) != 0) {
    Report(error, ErrorOfErrno());
    return false;
  }
  identity = IdentityOf(before);
  const bool old = identity.ChangedNs < Nanoseconds(now) - kTimeStampSettleNs;
  if (identity.Size > maxSize) {
    settled = old;
    Report(error, FileError::TooLarge);
    return false;
  }
  // One byte more than the size, so the end shows in the first pass unless the file grew.
  std::string data(static_cast<size_t>(identity.Size) + 1, '\0');
  size_t used = 0;
  for (;;) {
    if (used == data.size()) {
      if (data.size() > maxSize) {
        Report(error, FileError::TooLarge);
        return false;
      }
      data.resize(std::min<uint64_t>(2 * data.size(), maxSize + 1));
    }
    const ssize_t n = read(file.Descriptor(), data.data() + used, data.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      Report(error, FileError::ReadFailed);
      return false;
    }
    used += static_cast<size_t>(n);
  }
  if (used > maxSize) {
    Report(error, FileError::TooLarge);
    return false;
  }
  data.resize(used);
  struct stat after {};
  settled = old && fstat(file.Descriptor(), &after) == 0 && IdentityOf(after) == identity && used == identity.Size;
  bytes = std::move(data);
  Report(error, FileError::None);
  return true;
}

}  // namespace host

bool GetFileIdentity(std::string_view path, FileIdentity& identity) {
  const std::optional<std::string> host = Host(path);
  return host && host::GetFileIdentity(*host, identity);
}

bool ReadWholeFileWithIdentity(std::string_view path, std::string& bytes, uint64_t maxSize, FileIdentity& identity,
                               bool& settled, FileError* error) {
  settled = false;
  const std::optional<std::string> host = Host(path);
  if (!host) {
    Report(error, FileError::NotFound);
    return false;
  }
  return host::ReadWholeFileWithIdentity(*host, bytes, maxSize, identity, settled, error);
}

}  // namespace qv::platform

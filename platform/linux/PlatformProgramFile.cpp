#include "platform/PlatformProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/PlatformPaths.h"
#include "platform/linux/HostFiles.h"
#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

// Why an account other than root and `us` could change a step of a program's path; '' when none
// can. Group write counts: the group may hold anyone (and an access list widens the group bits).
std::string OthersMayChange(const struct stat& st, uid_t us) {
  if (st.st_uid != 0 && st.st_uid != us) return "belongs to user " + std::to_string(st.st_uid);
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
  // Entries of a sticky folder stay their owners', and each entry on the way is checked in turn.
  if (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) return {};
  return (st.st_mode & S_IWOTH) != 0 ? "may be written by every user" : "may be written by its group";
}

}  // namespace

ProgramFile ProgramFile::Open(std::string_view path) {
  ProgramFile program;
  const std::optional<std::string> host = ToHostPath(path);
  if (!host) {
    program.error_ = "The path \"" + std::string(path) + "\" names no file here";
    return program;
  }
  char resolved[PATH_MAX];
  if (!realpath(host->c_str(), resolved)) {
    program.error_ = "Cannot resolve \"" + std::string(path) + "\": " + std::strerror(errno);
    return program;
  }
  const std::string_view full(resolved);
  const uid_t us = geteuid();
  // From "/" down, each folder opened inside the one before it: the resolved path holds no link any
  // more, and one planted on the way now is refused, not followed.
  FileHandle step(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  size_t at = 1;
  for (;;) {
    struct stat st {};
    if (!step.IsOpen() || fstat(step.Descriptor(), &st) != 0) {
      program.error_ = "Cannot open \"" + std::string(path) + "\": " + std::strerror(errno);
      return program;
    }
    const bool last = at > full.size();
    if (last && !S_ISREG(st.st_mode)) {
      program.error_ = "\"" + std::string(path) + "\" is not a regular file";
      return program;
    }
    const std::string why = OthersMayChange(st, us);
    if (!why.empty()) {
      const std::string stepPath(full.substr(0, std::max<size_t>(at - 1, 1)));
      program.error_ = std::string(last ? "The file \"" : "The folder \"") + FromHostPath(stepPath) + "\" " + why +
                       ": an account other than root and this one could change the program \"" +
                       FromHostPath(resolved) + "\"";
      program.changeable_ = true;
      return program;
    }
    if (last) break;
    size_t end = full.find('/', at);
    if (end == std::string_view::npos) end = full.size();
    const std::string name(full.substr(at, end - at));
    const bool file = end == full.size();
    step = FileHandle(openat(step.Descriptor(), name.c_str(),
                             file ? O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK
                                  : O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    at = end + 1;
  }
  program.file_ = std::move(step);
  program.hostPath_ = resolved;
  program.path_ = FromHostPath(resolved);
  return program;
}

ProgramFile ProgramFile::OpenRunningImage() {
  ProgramFile program;
  // Opening the link opens the image the kernel runs, not whatever now has the name it shows.
  FileHandle file(open("/proc/self/exe", O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat st {};
  if (!file.IsOpen() || fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
    program.error_ = std::string("Cannot open the running program's image: ") + std::strerror(errno);
    return program;
  }
  program.file_ = std::move(file);
  program.hostPath_ = system::ProgramFile().value_or(std::string());
  program.path_ = program.hostPath_.empty() ? std::string() : FromHostPath(program.hostPath_);
  return program;
}

std::optional<FileIdentity> ProgramFile::Identity() const {
  struct stat st {};
  if (!IsOpen() || fstat(file_.Descriptor(), &st) != 0) return std::nullopt;
  return host::IdentityOf(st);
}

std::optional<FileIdentity> ProgramFile::PathIdentity() const {
  struct stat st {};
  if (!IsOpen() || lstat(hostPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return host::IdentityOf(st);
}

bool ProgramFile::StillNames(const FileIdentity& before) const {
  const std::optional<FileIdentity> now = Identity();
  const std::optional<FileIdentity> named = PathIdentity();
  return now && named && *now == before && *named == before;
}

bool ProgramFile::ReadChunks(size_t chunkSize, const std::function<bool(std::string_view)>& consume) const {
  if (!IsOpen() || chunkSize == 0) return false;
  std::vector<char> buffer(chunkSize);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(file_.Descriptor(), buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    offset += n;
    if (!consume(std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

}  // namespace qv::platform

#include "platform/PlatformProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/PlatformPaths.h"

namespace qv::platform {
namespace {

FileIdentity IdentityOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
          static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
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
  // The resolved path holds no link any more; one planted there now is refused, not followed.
  FileHandle file(open(resolved, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
  if (!file.IsOpen()) {
    program.error_ = "Cannot open \"" + std::string(path) + "\": " + std::strerror(errno);
    return program;
  }
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) {
    program.error_ = "\"" + std::string(path) + "\" is not a regular file";
    return program;
  }
  program.file_ = std::move(file);
  program.hostPath_ = resolved;
  program.path_ = FromHostPath(resolved);
  return program;
}

std::optional<FileIdentity> ProgramFile::Identity() const {
  struct stat st {};
  if (!IsOpen() || fstat(file_.Descriptor(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

std::optional<FileIdentity> ProgramFile::PathIdentity() const {
  struct stat st {};
  if (!IsOpen() || lstat(hostPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IdentityOf(st);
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

/*
 * Opens a program file so that later checks and reads work on the very file that was approved.
 * Open maps the given path to a host path, resolves it, and walks it step by step, refusing a last
 * step that is not a regular file and any folder or file that OthersMayChange gives a reason for;
 * OpenRunningImage opens the image the kernel runs instead. Both write error_ on failure and hand
 * over no file. Identity reports the open file and PathIdentity what the path names now;
 * StillNames needs both to equal a saved identity, and ReadChunks reads by offset from the held
 * descriptor.
 */
#include "platform/PlatformProgramFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/PlatformPaths.h"
#include "platform/PlatformSystem.h"
#include "platform/linux/HostFiles.h"

namespace qv::platform {

ProgramFile ProgramFile::Open(std::string_view path) {
  ProgramFile program;
  const std::optional<std::string> host = ToHostPath(path);
  if (!host) {
    program.error_ = "The path \"" + std::string(path) + "\" names no file here";
    return program;
  }
  const std::string resolved = host::ResolvedPath(*host);
  if (resolved.empty()) {
    program.error_ = "Cannot resolve \"" + std::string(path) + "\": " + std::strerror(errno);
    return program;
  }
  const uid_t us = geteuid();
  // The resolved path holds no link any more, and one planted on the way now is refused, not
  // followed.
  FileHandle step;
  // Each step is checked as it is reached, and returning false stops the walk; a reason from
  // OthersMayChange also sets changeable_ so callers can tell a permission refusal from other
  // failures.
  const host::WalkEnd end = host::WalkPath(resolved, O_RDONLY | O_NOCTTY | O_NONBLOCK, [&](const host::PathStep& at) {
    if (at.Last && !S_ISREG(at.Status.st_mode)) {
      program.error_ = "\"" + std::string(path) + "\" is not a regular file";
      return false;
    }
    const std::string why = host::OthersMayChange(at.Status, us);
    if (why.empty()) return true;
    program.error_ = std::string(at.Last ? "The file \"" : "The folder \"") + FromHostPath(at.Path) + "\" " + why +
                     ": an account other than root and this one could change the program \"" +
                     FromHostPath(resolved) + "\"";
    program.changeable_ = true;
    return false;
  }, &step);
  // Any end other than Reached returns without a file; only NotOpened takes its message from
  // errno, since a stop by the callback has already written error_.
  if (end == host::WalkEnd::NotOpened) program.error_ = "Cannot open \"" + std::string(path) + "\": " + std::strerror(errno);
  if (end != host::WalkEnd::Reached) return program;
  // Only a full walk hands over the open handle of the final step.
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
  // The shown path comes from reading the link, which may no longer name the opened image; an
  // unreadable link leaves both paths empty while the file stays open.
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
  // lstat does not follow a final link, so a link now standing at the path fails the regular-file
  // test and gives nullopt.
  if (!IsOpen() || lstat(hostPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return host::IdentityOf(st);
}

bool ProgramFile::StillNames(const FileIdentity& before) const {
  const std::optional<FileIdentity> now = Identity();
  const std::optional<FileIdentity> named = PathIdentity();
  // True only when the open file and the file at the path both still equal before, so a file
  // replaced at the path fails even while the open one is unchanged.
  return now && named && *now == before && *named == before;
}

bool ProgramFile::ReadChunks(size_t chunkSize, const std::function<bool(std::string_view)>& consume) const {
  if (!IsOpen() || chunkSize == 0) return false;
  std::vector<char> buffer(chunkSize);
  off_t offset = 0;
  for (;;) {
    // pread at an explicit offset leaves the descriptor's position alone; short reads just advance
    // the offset and only a zero read ends with true, e.g. 10000 bytes in 4096-byte chunks arrive
    // as 4096, 4096, 1808, then 0.
    const ssize_t n = pread(file_.Descriptor(), buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    offset += n;
    // A consumer returning false stops reading and makes the whole call fail.
    if (!consume(std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
  }
}

}  // namespace qv::platform

// A mark is a shared flock on the file's open description; a file is marked when an exclusive one
// cannot be had. flock locks do not meet the fcntl locks that programs may take on the same file.
#include "platform/PlatformFileMarks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/PlatformPaths.h"

namespace qv::platform {

bool MarkInUse(const FileHandle& file) {
  if (!file.IsOpen()) return false;
  for (;;) {
    if (flock(file.Descriptor(), LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool MarkedInUse(std::string_view path) {
  const std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  // Never blocks on a FIFO put in the file's place.
  FileHandle file(open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!file.IsOpen() || fstat(file.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  for (;;) {
    if (flock(file.Descriptor(), LOCK_EX | LOCK_NB) == 0) return false;
    if (errno != EINTR) return errno == EWOULDBLOCK;
  }
}

}  // namespace qv::platform

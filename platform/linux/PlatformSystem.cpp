/*
 * Answers small host questions for the platform layer: environment values, the working folder, the
 * effective user's name and the running program's path, each falling back to an empty, absent or
 * default result instead of reporting an error.
 */
#include "platform/PlatformSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace qv::platform::system {

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string CurrentFolder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size())) return buffer.c_str();
    // Only a too-small buffer is retried, doubling from 256 until past 1 MiB; any other error, or
    // a path still too long, yields "/".
    if (errno != ERANGE || buffer.size() > (1u << 20)) return "/";
    buffer.resize(buffer.size() * 2);
  }
}

std::string UserName() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return {};
}

std::optional<std::string> ProgramFile() {
  std::string file(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", file.data(), file.size());
  // A result that fills the whole buffer may be cut short, so it counts as failure; readlink
  // writes no terminator, hence the resize to n.
  if (n <= 0 || static_cast<size_t>(n) >= file.size()) return std::nullopt;
  file.resize(static_cast<size_t>(n));
  return file;
}

}  // namespace qv::platform::system

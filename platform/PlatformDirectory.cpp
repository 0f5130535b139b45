#include "platform/PlatformDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"

namespace qv::platform {
namespace {

bool MatchesWildcards(std::string_view name, std::string_view mask) {
  // Iterative match with one remembered star: linear in practice, never recursive.
  size_t n = 0, m = 0;
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (m < mask.size() &&
               (mask[m] == '?' || FoldChar(static_cast<uint8_t>(mask[m])) == FoldChar(static_cast<uint8_t>(name[n])))) {
      ++m;
      ++n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (MatchesWildcards(name, mask)) return true;
  // "x.*" stands for "x" with any extension, none included.
  return mask.size() >= 2 && mask.ends_with(".*") && name.find('.') == std::string_view::npos &&
         MatchesWildcards(name, mask.substr(0, mask.size() - 2));
}

std::vector<DirectoryEntry> FindFiles(std::string_view windowsPattern) {
  std::vector<DirectoryEntry> entries;
  size_t cut = windowsPattern.find_last_of("\\/");
  std::string folder;
  std::string_view mask;
  if (cut != std::string_view::npos) {
    folder = windowsPattern.substr(0, cut + 1);
    mask = windowsPattern.substr(cut + 1);
  } else if (windowsPattern.size() >= 2 && windowsPattern[1] == ':') {
    folder = windowsPattern.substr(0, 2);
    mask = windowsPattern.substr(2);
  } else {
    folder = ".";
    mask = windowsPattern;
  }
  if (mask.empty()) return entries;
  const std::optional<std::string> host = ToHostPath(folder);
  if (!host) return entries;

  const int fd = open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return entries;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return entries;
  }
  while (const struct dirent* e = readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == ".." || !MatchesMask(name, mask)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode))
      entries.push_back({std::string(name), true});
    else if (S_ISREG(st.st_mode))
      entries.push_back({std::string(name), false});
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    const int c = CompareTextIgnoreCase(a.Name, b.Name);
    return c != 0 ? c < 0 : a.Name < b.Name;
  });
  return entries;
}

bool CreateFolderTree(std::string_view windowsFolder) {
  const std::optional<std::string> host = ToHostPath(windowsFolder);
  if (!host) return false;
  const std::string& path = *host;
  struct stat st {};
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace qv::platform

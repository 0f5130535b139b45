#include "platform/PlatformDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"

namespace qv::platform {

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
    const std::string_view hostName = e->d_name;
    if (hostName == "." || hostName == "..") continue;
    // The mask and the names are texts of the code page (a name it cannot spell holds "?").
    std::string name = Utf8ToAnsi(hostName);
    if (!MatchesMask(name, mask)) continue;
    struct stat st {};
    if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode))
      entries.push_back({std::move(name), true});
    else if (S_ISREG(st.st_mode))
      entries.push_back({std::move(name), false});
  }
  closedir(dir);
  SortListing(entries);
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

#include "platform/PlatformDirectory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "platform/PlatformFiles.h"
#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"
#include "platform/linux/HostFiles.h"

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

bool CreateFolderTree(std::string_view windowsFolder, FolderMode mode, bool* refused) {
  if (refused) *refused = false;
  const std::optional<std::string> host = ToHostPath(windowsFolder);
  if (!host) return false;
  std::string existing = *host;
  while (existing.size() > 1 && existing.back() == '/') existing.pop_back();
  // The missing folders, innermost first; the walk below starts where the path exists.
  std::vector<std::string> missing;
  struct stat st {};
  while (lstat(existing.c_str(), &st) != 0) {
    const size_t slash = existing.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || existing == "/") return false;
    missing.push_back(existing.substr(slash + 1));
    existing.resize(std::max<size_t>(slash, 1));
  }
  const std::string resolved = host::ResolvedPath(existing);
  FileHandle folder;
  bool wasRefused = false;
  // The folder asked for may exist already, and is then checked by the rule of its mode.
  const TrustRule rule = missing.empty() && mode == FolderMode::OwnerOnly ? TrustRule::Strict : TrustRule::Shared;
  if (resolved.empty() || !host::TrustFolders(resolved, rule, windowsFolder, folder, wasRefused)) {
    if (refused) *refused = wasRefused;
    return false;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const mode_t bits = std::next(it) == missing.rend() && mode == FolderMode::OwnerOnly ? 0700 : 0755;
    // Made inside a folder that only we and root may change, so the mode set by name is the mode
    // of the folder just made; the mask can only have taken bits away before.
    if (mkdirat(folder.Descriptor(), it->c_str(), bits) != 0) {
      // Another process of ours made it meanwhile: the walk starts again and checks it.
      if (errno == EEXIST) return CreateFolderTree(windowsFolder, mode, refused);
      return false;
    }
    if (fchmodat(folder.Descriptor(), it->c_str(), bits, 0) != 0) return false;
    folder = FileHandle(openat(folder.Descriptor(), it->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen()) return false;
  }
  return true;
}

}  // namespace qv::platform

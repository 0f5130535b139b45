// What the system information collectors read of this machine. Files are read below a root folder
// of this machine ("/" for the machine itself, a fixture tree in tests); what they hold and the names
// of folder entries come as the machine has them (UTF-8, and to be read again). The texts that the
// system reports itself (the environment, the host and interface names) come as texts of the code
// page, "?" where it cannot spell them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::platform {

// The file Relative ("etc/os-release") below Root; nullopt when it is missing, unreadable, not a
// regular file or longer than MaxSize bytes.
std::optional<std::string> ReadSystemFile(const std::string& Root, std::string_view Relative,
                                          size_t MaxSize = 1 << 20);

// The names of the regular files (links followed) of the folder Relative below Root that end in
// Suffix and do not begin with ".", sorted by name; only the first MaxCount of them. Empty when the
// folder is missing.
std::vector<std::string> SystemFolderFiles(const std::string& Root, std::string_view Relative, std::string_view Suffix,
                                           size_t MaxCount);

// Whether Relative below Root is a folder (links followed).
bool IsSystemFolder(const std::string& Root, std::string_view Relative);

// The entries of the folder Relative below Root that are symbolic links, each with the file name
// its target ends in ("../../sda1" gives "sda1"), sorted by entry name. Empty when the folder is missing.
std::vector<std::pair<std::string, std::string>> ReadLinkFolder(const std::string& Root, std::string_view Relative);

struct TVolumeStats {
  uint64_t FragmentSize = 0;
  uint64_t Blocks = 0;
  uint64_t Available = 0;
  uint64_t NameMax = 0;
  uint64_t Flags = 0;
  uint64_t FsId = 0;
};

// The file system statistics of each folder of this machine, in order; nullopt for a folder whose
// query fails or has not answered within TimeoutMs (a dead network mount never answers; its query is
// left behind). The queries run at once and share the one time limit, so however many mounts are
// dead the answer comes within about TimeoutMs. A query left behind is not started again while it
// hangs: a later call for the same folder waits on it.
std::vector<std::optional<TVolumeStats>> VolumeStatsOf(const std::vector<std::string>& Folders, int TimeoutMs);

// Test seam: the query of one folder's statistics (the file system's own by default), so a test can
// stand in a mount that never answers. An empty probe restores the default.
using TVolumeProbe = std::function<std::optional<TVolumeStats>(const std::string& Folder)>;
void SetVolumeProbe(TVolumeProbe Probe);

// The process environment, "name=value" in the order of the environment block, in the code page.
std::vector<std::string> EnvironmentStrings();

struct TInterfaceAddress {
  std::string Interface;
  int Family = 0;  // 0 link layer (Address is the hardware address), 4, 6
  std::string Address;
  std::string Mask;  // IPv4 only
};
// The addresses of the network interfaces, in the system's order.
std::vector<TInterfaceAddress> InterfaceAddresses();

std::string HostName();
// The machine's hardware name ("x86_64").
std::string MachineName();
// The locale that the environment names for character types, as a process that set its locale
// from the environment would take it: LC_ALL, else LC_CTYPE, else LANG, the first that is set and
// not empty ("de_DE.UTF-8"); '' when none is. This process never sets its own locale.
std::string EnvironmentLocale();

// The folder of this machine of the loaded module that holds Address (ending in "/"); nullopt when
// it cannot be found.
std::optional<std::string> ModuleFolder(const void* Address);

}  // namespace qv::platform

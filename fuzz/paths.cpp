// Windows path texts come from requests and signed command definitions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitFolderUtils.h"
#include "platform/PlatformPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = qv::platform::DriveRoot();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& path : {std::string(text), qv::ExpandPathMacros(text)}) {
    const std::optional<std::string> host = qv::platform::ToHostPath(path);
    if (!host) continue;
    // A path of drive C: never leaves the drive root, and a path without a drive is on C:.
    const std::optional<std::string> full = qv::platform::FullWindowsPath(path);
    const bool namesDrive = path.size() >= 2 && path[1] == ':';
    if (!full || (!namesDrive && !full->starts_with("C:")) ||
        (full->starts_with("C:") &&
         !(host->starts_with(root) && (host->size() == root.size() || (*host)[root.size()] == '/'))))
      __builtin_trap();
  }
  return 0;
}

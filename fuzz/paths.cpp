// Windows path texts come from requests and signed command definitions; names of this machine from
// folder listings and the system, in any bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/UnitFolderUtils.h"
#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = qv::platform::DriveRoot().value_or("/");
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
    // The machine's name of a path of drive C: reads back as that path.
    if (full->starts_with("C:") && qv::platform::FromHostPath(*host) != *full) __builtin_trap();
  }
  // Every text of the code page converts exactly and back; no bytes of the machine's convert to a
  // separator, a NUL or a "." they did not hold.
  if (qv::platform::Utf8ToAnsi(qv::platform::AnsiToUtf8(text)) != text) __builtin_trap();
  const std::string ansi = qv::platform::Utf8ToAnsi(text);
  for (char c : {'/', '\\', '\0', '.', ':'})
    if (std::count(ansi.begin(), ansi.end(), c) != std::count(text.begin(), text.end(), c)) __builtin_trap();
  // A name of the machine reads back as a path that names it again, or as one with "?" that names
  // nothing.
  if (text.find('\0') != std::string_view::npos) return 0;
  const std::string windows = qv::platform::FromHostPath("/" + std::string(text));
  const std::optional<std::string> again = qv::platform::ToHostPath(windows);
  if (again.has_value() == (windows.find('?') != std::string::npos)) __builtin_trap();
  // (A "\" inside a name of the machine reads back as a separator.)
  if (again && qv::platform::FromHostPath(*again) != qv::platform::FullWindowsPath(windows)) __builtin_trap();
  return 0;
}

/*
 * Derives a file's n-th name by putting " (n)" before the extension of the path's last part.
 */
#include "platform/PlatformFiles.h"

namespace qv::platform {

std::string NumberedFileName(std::string_view path, int n) {
  if (n <= 1) return std::string(path);
  const size_t sep = path.find_last_of("/\\");
  const size_t nameStart = sep == std::string_view::npos ? 0 : sep + 1;
  size_t dot = path.rfind('.');
  // A dot in a folder name is no extension: "C:\a.b\c" with n 2 gives "C:\a.b\c (2)".
  if (dot == std::string_view::npos || dot < nameStart) dot = path.size();
  std::string out(path.substr(0, dot));
  out += " (" + std::to_string(n) + ")";
  out += path.substr(dot);
  return out;
}

}  // namespace qv::platform

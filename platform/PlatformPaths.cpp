#include "platform/PlatformPaths.h"

#include <algorithm>
#include <vector>

#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

constexpr const char* kDefaultDriveRoot = "/var/lib/qv/c";

using Parts = std::vector<std::string>;

// Appends the parts of `text` split at `sep`, resolving "." and ".." by their text; ".." at the
// root stays at the root.
void AppendParts(Parts& parts, std::string_view text, char sep) {
  size_t from = 0;
  while (from <= text.size()) {
    size_t to = text.find(sep, from);
    if (to == std::string_view::npos) to = text.size();
    const std::string_view part = text.substr(from, to - from);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    from = to + 1;
  }
}

std::string CurrentHostFolder() { return system::CurrentFolder(); }

Parts HostParts(std::string_view hostPath) {
  Parts parts;
  if (hostPath.empty() || hostPath.front() != '/') AppendParts(parts, CurrentHostFolder(), '/');
  AppendParts(parts, hostPath, '/');
  return parts;
}

// A Windows path taken apart: drive letter ('C' or 'Z'), its parts below the drive root, and
// whether the text ended with a separator.
struct WindowsParts {
  char drive = 'Z';
  Parts parts;
  bool trailing = false;
};

WindowsParts WindowsPartsOfHost(std::string_view hostPath) {
  WindowsParts w;
  w.parts = HostParts(hostPath);
  w.trailing = !hostPath.empty() && hostPath.back() == '/';
  const Parts root = HostParts(DriveRoot());
  if (w.parts.size() >= root.size() && std::equal(root.begin(), root.end(), w.parts.begin())) {
    w.drive = 'C';
    w.parts.erase(w.parts.begin(), w.parts.begin() + static_cast<std::ptrdiff_t>(root.size()));
  }
  return w;
}

std::string JoinWindows(const WindowsParts& w) {
  std::string out{w.drive, ':', '\\'};
  for (size_t i = 0; i < w.parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += w.parts[i];
  }
  if (w.trailing && !w.parts.empty()) out += '\\';
  return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::optional<WindowsParts> ParseWindows(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // "\\server\share", "\\.\device", "\\?\..." and "\??\..." name nothing on this machine.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::nullopt;
  if (path.size() >= 4 && IsSeparator(path[0]) && path[1] == '?' && path[2] == '?' && IsSeparator(path[3]))
    return std::nullopt;

  const WindowsParts current = WindowsPartsOfHost(CurrentHostFolder());
  WindowsParts w;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    w.drive = static_cast<char>(path[0] & ~0x20);
    rest.remove_prefix(2);
    if (w.drive != 'C' && w.drive != 'Z') return std::nullopt;
    if ((rest.empty() || !IsSeparator(rest.front())) && w.drive == current.drive) w.parts = current.parts;
  } else {
    // A path without a drive is on C:, taken from the current folder only when that lies on C:. A
    // service runs in "/", and its "\\x" or "..\\x" must not reach the rest of the machine.
    w.drive = 'C';
    if (!IsSeparator(rest.front()) && current.drive == 'C') w.parts = current.parts;
  }
  std::string separated(rest);
  for (char& c : separated)
    if (c == '/') c = '\\';
  AppendParts(w.parts, separated, '\\');
  w.trailing = !rest.empty() && IsSeparator(rest.back());
  return w;
}

}  // namespace

std::string DriveRoot() {
  const std::optional<std::string> env = system::Environment("QV_ROOT");
  const std::string_view root = env && !env->empty() ? std::string_view(*env) : kDefaultDriveRoot;
  std::string out;
  for (const std::string& part : HostParts(root)) out += "/" + part;
  return out.empty() ? "/" : out;
}

std::optional<std::string> FullWindowsPath(std::string_view windowsPath) {
  const std::optional<WindowsParts> w = ParseWindows(windowsPath);
  if (!w) return std::nullopt;
  return JoinWindows(*w);
}

std::optional<std::string> ToHostPath(std::string_view windowsPath) {
  const std::optional<WindowsParts> w = ParseWindows(windowsPath);
  if (!w) return std::nullopt;
  std::string out = w->drive == 'C' ? DriveRoot() : "/";
  for (const std::string& part : w->parts) {
    if (out.back() != '/') out += '/';
    out += part;
  }
  if (w->trailing && out.back() != '/') out += '/';
  return out;
}

std::string FromHostPath(std::string_view hostPath) {
  if (hostPath.empty()) return {};
  return JoinWindows(WindowsPartsOfHost(hostPath));
}

std::string CurrentWindowsFolder() {
  WindowsParts w = WindowsPartsOfHost(CurrentHostFolder());
  w.trailing = true;
  return JoinWindows(w);
}

}  // namespace qv::platform

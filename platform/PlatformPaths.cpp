#include "platform/PlatformPaths.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/PlatformLocale.h"
#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

constexpr const char* kDefaultDriveRoot = "/var/lib/qv/c";

// Names of this machine (UTF-8).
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

// QV_ROOT as the mapping takes it: the drive root's parts, or none with the reason.
struct RootSetting {
  std::optional<Parts> parts;
  std::string problem;
};

RootSetting ReadRoot() {
  const std::optional<std::string> env = system::Environment("QV_ROOT");
  // Empty counts as unset, as a unit's "Environment=QV_ROOT=" means it.
  if (!env || env->empty()) return {HostParts(kDefaultDriveRoot), {}};
  // A relative root would follow whatever folder the caller stands in.
  if (env->front() != '/')
    return {std::nullopt, "QV_ROOT \"" + *env +
                              "\" is not an absolute path: drive C: needs the full path of its folder, from \"/\" "
                              "(unset or empty, QV_ROOT means " +
                              kDefaultDriveRoot + ")"};
  return {HostParts(*env), {}};
}

// A Windows path taken apart: drive letter ('C' or 'Z'), its parts below the drive root (names of
// this machine), and whether the text ended with a separator.
struct WindowsParts {
  char drive = 'Z';
  Parts parts;
  bool trailing = false;
};

WindowsParts WindowsPartsOfHost(std::string_view hostPath, const std::optional<Parts>& root) {
  WindowsParts w;
  w.parts = HostParts(hostPath);
  w.trailing = !hostPath.empty() && hostPath.back() == '/';
  if (root && w.parts.size() >= root->size() && std::equal(root->begin(), root->end(), w.parts.begin())) {
    w.drive = 'C';
    w.parts.erase(w.parts.begin(), w.parts.begin() + static_cast<std::ptrdiff_t>(root->size()));
  }
  return w;
}

// The Windows text: names in the code page.
std::string JoinWindows(const WindowsParts& w) {
  std::string out{w.drive, ':', '\\'};
  for (size_t i = 0; i < w.parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += Utf8ToAnsi(w.parts[i]);
  }
  if (w.trailing && !w.parts.empty()) out += '\\';
  return out;
}

std::string JoinHost(const Parts& root, const WindowsParts& w) {
  std::string out;
  if (w.drive == 'C')
    for (const std::string& part : root) out += "/" + part;
  for (const std::string& part : w.parts) out += "/" + part;
  if (out.empty()) return "/";
  if (w.trailing) out += '/';
  return out;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::optional<WindowsParts> ParseWindows(std::string_view path, const std::optional<Parts>& root) {
  if (!root || path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // "\\server\share", "\\.\device", "\\?\..." and "\??\..." name nothing on this machine.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::nullopt;
  // Nor does any other "?", which no Windows name holds: it stands where a name of this machine had
  // what the code page cannot spell, and must not open a file that has a real "?" there.
  if (path.find('?') != std::string_view::npos) return std::nullopt;

  const WindowsParts current = WindowsPartsOfHost(CurrentHostFolder(), root);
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
  // Conversion keeps ASCII as it is and makes no separator, so the names can convert in one piece.
  std::string separated = AnsiToUtf8(rest);
  for (char& c : separated)
    if (c == '/') c = '\\';
  AppendParts(w.parts, separated, '\\');
  w.trailing = !rest.empty() && IsSeparator(rest.back());
  return w;
}

}  // namespace

std::optional<std::string> DriveRoot() {
  const RootSetting root = ReadRoot();
  if (!root.parts) return std::nullopt;
  return JoinHost(*root.parts, WindowsParts{'C', {}, false});
}

std::string DriveRootProblem() { return ReadRoot().problem; }

bool ReportUnusableDriveRoot(std::string_view program) {
  const std::string problem = DriveRootProblem();
  if (problem.empty()) return false;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), problem.c_str());
  return true;
}

std::optional<std::string> FullWindowsPath(std::string_view windowsPath) {
  const std::optional<WindowsParts> w = ParseWindows(windowsPath, ReadRoot().parts);
  if (!w) return std::nullopt;
  return JoinWindows(*w);
}

std::optional<std::string> ToHostPath(std::string_view windowsPath) {
  const std::optional<Parts> root = ReadRoot().parts;
  const std::optional<WindowsParts> w = ParseWindows(windowsPath, root);
  if (!w) return std::nullopt;
  return JoinHost(*root, *w);
}

std::string FromHostPath(std::string_view hostPath) {
  if (hostPath.empty()) return {};
  return JoinWindows(WindowsPartsOfHost(hostPath, ReadRoot().parts));
}

std::string CurrentWindowsFolder() {
  WindowsParts w = WindowsPartsOfHost(CurrentHostFolder(), ReadRoot().parts);
  w.trailing = true;
  return JoinWindows(w);
}

}  // namespace qv::platform

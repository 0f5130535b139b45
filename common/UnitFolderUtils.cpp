#include "common/UnitFolderUtils.h"

#include <array>
#include <optional>

#include "common/UnitListUtils.h"
#include "common/UnitRandomUtils.h"
#include "common/UnitStringUtils.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformKnownFolders.h"
#include "platform/PlatformLocale.h"

namespace qv {
namespace {

constexpr std::array<std::string_view, kFolderKindCount> kKindNames = {
    "CommomPrograms", "CommomStartMenu",   "CommomStartup",     "CommomTemplates", "MyContacts",
    "MyCookies",      "MyDesktop",         "MyDownloads",       "MyFavorites",     "Fonts",
    "MyHistory",      "MyLinks",           "MyLocalAppData",    "MyRoamingAppData", "MyMusic",
    "MyPictures",     "MyProfile",         "CommomProgramData", "MyPrograms",      "MySendTo",
    "MyStartMenu",    "MyStartup",         "ProgramFiles",      "ProgramFilesCommom", "MyDocuments",
    "MyTemp",         "Win",               "Sys",
};
static_assert(platform::kKnownFolderCount == kFolderKindCount);

constexpr std::string_view kDriveRoot = "C:\\";

// A folder as the system gives it, ending in "\". Never expanded: what a macro puts in is not read
// for macros again, so a folder whose name holds one ("C:\($App)\") stays as it is.
std::string FolderText(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

std::string KnownFolderText(int kind) {
  std::string path;
  if (!GetFolderPath(kind, path)) path = kDriveRoot;
  return FolderText(std::move(path));
}

std::string ReplaceProductMacros(std::string_view text) {
  return ReplaceAllText(ReplaceAllText(text, "($Kestrin)\\", "($QV)\\Kestrin\\"), "($QV)\\", "($ProgramFiles)\\Quorvane\\");
}

enum FixedMacro { kApp, kWin, kSys, kRandom, kFixedMacroCount };
constexpr std::array<std::string_view, kFixedMacroCount> kFixedMacros = {"($App)\\", "($Win)\\", "($Sys)\\", "($Random)"};

// The fixed macro that starts at `at`, or kFixedMacroCount.
int FixedMacroAt(std::string_view text, size_t at) {
  for (int m = 0; m < kFixedMacroCount; ++m) {
    const std::string_view macro = kFixedMacros[static_cast<size_t>(m)];
    if (text.size() - at >= macro.size() && platform::EqualTextIgnoreCase(text.substr(at, macro.size()), macro)) return m;
  }
  return kFixedMacroCount;
}

// Replaces every fixed macro in one pass over the text, so the folders put in are never read again.
// Each folder is asked for once per text, and "($Random)" is one identifier for the whole text.
std::string ExpandFixedMacros(std::string_view text) {
  std::array<std::optional<std::string>, kFixedMacroCount> values;
  auto value = [&](int m) -> const std::string& {
    std::optional<std::string>& v = values[static_cast<size_t>(m)];
    if (!v) {
      switch (m) {
        case kApp: v = AppFolder(); break;
        case kWin: v = WindowsFolder(); break;
        case kSys: v = SystemFolder(); break;
        default: v = NewId(true); break;
      }
    }
    return *v;
  };
  std::string out;
  size_t from = 0;
  for (size_t at = text.find("($"); at != std::string_view::npos; at = text.find("($", at)) {
    const int m = FixedMacroAt(text, at);
    if (m == kFixedMacroCount) {
      ++at;
      continue;
    }
    out.append(text.substr(from, at - from));
    out += value(m);
    at += kFixedMacros[static_cast<size_t>(m)].size();
    from = at;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string_view FolderKindName(int Kind) {
  return Kind >= 0 && Kind < kFolderKindCount ? kKindNames[static_cast<size_t>(Kind)] : std::string_view();
}

std::string ExpandPathMacros(std::string_view Path) {
  const std::string text = ReplaceProductMacros(Path);
  // A known folder counts at the very start only, and not where a fixed macro stands.
  if (FixedMacroAt(text, 0) == kFixedMacroCount) {
    for (int kind = 0; kind < kFolderKindCount; ++kind) {
      const std::string macro = "($" + std::string(kKindNames[static_cast<size_t>(kind)]) + ")\\";
      if (text.size() >= macro.size() &&
          platform::EqualTextIgnoreCase(std::string_view(text).substr(0, macro.size()), macro))
        return KnownFolderText(kind) + ExpandFixedMacros(std::string_view(text).substr(macro.size()));
    }
  }
  return ExpandFixedMacros(text);
}

bool GetFolderPath(int Kind, std::string& Path) {
  if (Kind < 0 || Kind >= kFolderKindCount) return false;
  const std::optional<std::string> found = platform::KnownFolderPath(Kind);
  // The documents and temporary folders always count as found.
  if (Kind == fkMyDocuments) {
    Path = found.value_or("");
    return true;
  }
  if (!found && Kind != fkMyTemp) return false;
  Path = FolderText(found.value_or(""));
  return true;
}

std::string ResolveFolder(int Kind, std::string_view SubFolder, bool Create) {
  std::string path = KnownFolderText(Kind);
  // The subfolder is the caller's text, expanded as the rest of a path is.
  if (!SubFolder.empty()) path = FolderText(path + ExpandFixedMacros(ReplaceProductMacros(SubFolder)));
  if (Create) platform::CreateFolderTree(path);
  return path;
}

std::string NormalizeFolder(std::string_view Path) { return FolderText(ExpandPathMacros(Path)); }

bool ForceFolder(std::string& Path, bool Create) {
  Path = NormalizeFolder(Path);
  return !Create || platform::CreateFolderTree(Path);
}

std::string ForcedFolder(std::string_view Path) {
  std::string folder(Path);
  ForceFolder(folder, true);
  return folder;
}

std::string AppFolder() { return FolderText(platform::ProgramFolder()); }
std::string WindowsFolder() { return ResolveFolder(fkWin); }
std::string SystemFolder() { return ResolveFolder(fkSys); }
std::string TempFolder() { return ResolveFolder(fkMyTemp); }

int ListFiles(std::string_view Folder, std::string_view Mask, std::string& List, std::string_view Separator, int Attr) {
  if (Attr == 0) Attr = 32;
  const bool folders = (Attr & 16) != 0;
  const bool files = Attr != 16;
  int count = 0;
  for (const platform::DirectoryEntry& e : platform::FindFiles(ExpandPathMacros(Folder) + std::string(Mask))) {
    if (e.IsFolder ? !folders : !files) continue;
    if (!Separator.empty() && e.Name.find(Separator) != std::string::npos) continue;
    AppendItem(List, e.Name, Separator);
    ++count;
  }
  return count;
}

}  // namespace qv

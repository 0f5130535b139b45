#include "common/UnitFolderUtils.h"

#include <array>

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

std::string ReplaceMacro(const std::string& text, std::string_view macro, std::string (*folder)()) {
  if (PosText(macro, text) == 0) return text;
  return ReplaceAllText(text, macro, folder());
}

std::string NewGuidId() { return NewId(true); }

}  // namespace

std::string_view FolderKindName(int Kind) {
  return Kind >= 0 && Kind < kFolderKindCount ? kKindNames[static_cast<size_t>(Kind)] : std::string_view();
}

std::string ExpandPathMacros(std::string_view Path) {
  std::string text = ReplaceAllText(Path, "($Kestrin)\\", "($QV)\\Kestrin\\");
  text = ReplaceAllText(text, "($QV)\\", "($ProgramFiles)\\Quorvane\\");
  text = ReplaceMacro(text, "($App)\\", AppFolder);
  text = ReplaceMacro(text, "($Win)\\", WindowsFolder);
  text = ReplaceMacro(text, "($Sys)\\", SystemFolder);
  text = ReplaceMacro(text, "($Random)", NewGuidId);
  for (int kind = 0; kind < kFolderKindCount; ++kind) {
    const std::string macro = "($" + std::string(kKindNames[static_cast<size_t>(kind)]) + ")\\";
    if (text.size() >= macro.size() && platform::EqualTextIgnoreCase(std::string_view(text).substr(0, macro.size()), macro))
      return ResolveFolder(kind) + text.substr(macro.size());
  }
  return text;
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
  Path = NormalizeFolder(found.value_or(""));
  return true;
}

std::string ResolveFolder(int Kind, std::string_view SubFolder, bool Create) {
  std::string path;
  if (!GetFolderPath(Kind, path)) path = kDriveRoot;
  if (!SubFolder.empty()) path = NormalizeFolder(path) + std::string(SubFolder);
  ForceFolder(path, Create);
  return path;
}

std::string NormalizeFolder(std::string_view Path) {
  std::string folder = ExpandPathMacros(Path);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

bool ForceFolder(std::string& Path, bool Create) {
  Path = NormalizeFolder(Path);
  return !Create || platform::CreateFolderTree(Path);
}

std::string ForcedFolder(std::string_view Path) {
  std::string folder(Path);
  ForceFolder(folder, true);
  return folder;
}

std::string AppFolder() { return NormalizeFolder(platform::ProgramFolder()); }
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

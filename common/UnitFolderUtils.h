// Path macros and known folders. Every file and folder path of the system may carry macros that
// ExpandPathMacros resolves before any file access:
// - "($Kestrin)\", "($QV)\", "($App)\", "($Win)\", "($Sys)\" and "($Random)" wherever they stand,
//   ignoring case ("($Random)" is one new GUID-form identifier for the whole text);
// - "($" + the name of a known folder + ")\", only at the very start of the text, and only the first.
// A known folder that cannot be found stands for "C:\". Folders come back ending in "\".
#pragma once

#include <string>
#include <string_view>

namespace qv {

enum TFolderKind : int {
  fkCommomPrograms,
  fkCommomStartMenu,
  fkCommomStartup,
  fkCommomTemplates,
  fkMyContacts,
  fkMyCookies,
  fkMyDesktop,
  fkMyDownloads,
  fkMyFavorites,
  fkFonts,
  fkMyHistory,
  fkMyLinks,
  fkMyLocalAppData,
  fkMyRoamingAppData,
  fkMyMusic,
  fkMyPictures,
  fkMyProfile,
  fkCommomProgramData,
  fkMyPrograms,
  fkMySendTo,
  fkMyStartMenu,
  fkMyStartup,
  fkProgramFiles,
  fkProgramFilesCommom,
  fkMyDocuments,
  fkMyTemp,
  fkWin,
  fkSys,
};
inline constexpr int kFolderKindCount = 28;

// The macro name of a kind ("CommomProgramData"), '' out of range.
std::string_view FolderKindName(int Kind);

std::string ExpandPathMacros(std::string_view Path);

// The path of a known folder; false when it cannot be found. Kind 24 comes as the shell gives it
// (without a trailing "\"); the others are normalised.
bool GetFolderPath(int Kind, std::string& Path);

// The known folder, or "C:\" when it cannot be found, with SubFolder appended, ending in "\";
// created (with every missing parent) when Create is true.
std::string ResolveFolder(int Kind, std::string_view SubFolder = {}, bool Create = false);

// ExpandPathMacros(Path) with a trailing "\" added when it lacks one.
std::string NormalizeFolder(std::string_view Path);

// Path becomes NormalizeFolder(Path); with Create the folder and its missing parents are created and
// the result tells whether that succeeded, without it the result is true.
bool ForceFolder(std::string& Path, bool Create);

// The normalised folder, created (for the folder of a file about to be written).
std::string ForcedFolder(std::string_view Path);

// The folders behind "($App)\", "($Win)\", "($Sys)\" and "($MyTemp)\".
std::string AppFolder();
std::string WindowsFolder();
std::string SystemFolder();
std::string TempFolder();

// Appends to the separated list the names of the entries of Folder (macros expanded; it must end
// with "\") that match Mask, in the order the listing gives (sorted ignoring case), and returns how
// many were appended. Attr 0 or 32: files; 16: folders. Names holding the separator are left out,
// since they would read back as several items.
int ListFiles(std::string_view Folder, std::string_view Mask, std::string& List, std::string_view Separator = ",",
              int Attr = 0);

}  // namespace qv

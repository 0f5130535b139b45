// Folder listing by the rules of the Windows file search, so results do not depend on the file
// system of this machine: masks match ignoring case, a mask ending in ".*" also matches names
// without a dot ("*.*" matches every name), and names come back sorted ignoring case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct DirectoryEntry {
  std::string Name;
  bool IsFolder = false;
};

// The entries of the folder that a Windows search pattern ("C:\folder\*.txt") names whose names
// match its mask; never "." or "..". Only files and folders are listed (links are followed; other
// kinds of entries and dangling links are left out). Names are texts of the code page: one that it
// cannot spell is listed with "?" in its place (and matched by the mask that way), and such a name
// opens nothing again (see PlatformPaths.h). Empty when the folder cannot be read.
std::vector<DirectoryEntry> FindFiles(std::string_view windowsPattern);

// Who may read a folder we make: everyone (0755), or we alone (0700).
enum class FolderMode { Shared, OwnerOnly };

// Creates a folder (a Windows path) and every missing parent, each made ours with exactly the
// permissions of `mode` (the parents Shared), whatever the process's file-creation mask. The folders
// that exist must pass TrustFolder's rule (a folder of ours on drive C: is tightened); one that does
// not refuses the folder (`refused` set), and nothing is made inside it. True when the folder is
// there afterwards and may be used.
bool CreateFolderTree(std::string_view windowsFolder, FolderMode mode = FolderMode::Shared, bool* refused = nullptr);

// Sorts entries as a listing gives them: by name ignoring case (the order NTFS keeps), names that
// differ only in case by their bytes.
void SortListing(std::vector<DirectoryEntry>& entries);

// A name against a mask of "*" (any run of characters) and "?" (any one character), ignoring case.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace qv::platform

// The known folders of the shell, as Windows paths on drive C: (or on Z: for the temporary folder
// of this machine). Kinds are numbered 0 to 27 in the order of the folder-kind table of the path
// macros. Every kind can be overridden or marked missing, so tests need no folders of the machine.
// Like every path the platform reports, these are texts of the code page (see PlatformPaths.h): a
// name the code page cannot spell (an account's, a folder's) reads with "?" and names no folder.
#pragma once

#include <optional>
#include <string>

namespace qv::platform {

inline constexpr int kKnownFolderCount = 28;

// The path of a known folder as the shell gives it, nullopt when it has none (or the kind is out of
// range). Folders end with "\", except kind 24 (the documents folder), which the shell gives without.
std::optional<std::string> KnownFolderPath(int kind);

// Test seams: a kind answers `path` as given, or nothing, until it is reset.
void OverrideKnownFolder(int kind, std::string path);
void MarkKnownFolderMissing(int kind);
void ResetKnownFolders();

// The folder of the running program's file, with a trailing "\" (also inside a library: the
// program that loaded it). Tests may put another folder in its place (nullopt restores it).
std::string ProgramFolder();
void OverrideProgramFolder(std::optional<std::string> folder);

// The running program's file as a Windows path (also inside a library: the program that loaded it);
// '' when it cannot be read.
std::string ProgramFileName();

}  // namespace qv::platform

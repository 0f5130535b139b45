// Drives and paths. Every path inside the system is Windows text; only this mapping turns it into a
// path of this machine. Drive C: is the folder named by the environment variable QV_ROOT (default
// /var/lib/qv/c), drive Z: is "/", and a path of this machine outside C: reads back as "Z:\...".
// As on Windows, ".." never climbs above a drive's root, so no Windows text leaves C: for the rest of
// the machine except through Z:. UNC and device paths ("\\server\share", "\\.\", "\\?\") are refused.
//
// The system's texts are Windows-1252 and this machine's names are UTF-8: each name is converted on
// its way (AnsiToUtf8, Utf8ToAnsi). A name of this machine that the code page cannot spell (or that
// is no valid UTF-8) reads back with "?" in place of what it cannot spell, as the system's ANSI
// interfaces give it; like those, the mapping refuses a Windows path that holds "?", so a name read
// back that way never opens again, nor opens a file that has a real "?" in its place.
// File names are compared as the file system does (exactly), and a "\" inside a name of this
// machine reads back as a separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The folder that drive C: stands for, absolute and without a trailing "/" (unless it is "/").
// QV_ROOT is a path of this machine (UTF-8, not a text of the code page); unset or empty, it is the
// default. A QV_ROOT that is not an absolute path names no folder: nullopt, and then no Windows path
// maps to this machine (ToHostPath, FullWindowsPath), so nothing is read, made or started. QV_ROOT
// is read on every call, so a test that points it at its own folder takes effect at once.
std::optional<std::string> DriveRoot();

// Why the drive root cannot be used, a sentence for the user; '' when it can.
std::string DriveRootProblem();

// For a program's start: when the drive root cannot be used, writes "<program>: <why>" on standard
// error and answers true (the program then ends, status 2); else answers false and writes nothing.
bool ReportUnusableDriveRoot(std::string_view program);

// The full Windows form of a path, as Windows completes it: drive letter in upper case, "\" as the
// only separator, no "." or ".." parts and no doubled separators. A path without a drive is on C:
// ("\x" is "C:\x"); a relative one ("x", "..\x", "C:x") is taken from the current folder when that
// lies on C:, else from "C:\"; "Z:x" is taken from the current folder when that lies on Z:, else
// from "Z:\". A trailing "\" stays. nullopt for an empty text, a NUL byte, a "?", a UNC or device
// path, a drive other than C: and Z:, and for every path while the drive root cannot be used.
std::optional<std::string> FullWindowsPath(std::string_view windowsPath);

// The path of this machine that a Windows path names (its names in UTF-8), or nullopt when it names
// none (see FullWindowsPath). A trailing "\" becomes a trailing "/".
std::optional<std::string> ToHostPath(std::string_view windowsPath);

// The Windows path of a path of this machine: "C:\..." under the drive root, else "Z:\..." (all of
// it while the drive root cannot be used), its names in the code page. A relative path is taken from
// the current folder; "." and ".." parts are resolved by their text. A trailing "/" becomes a
// trailing "\".
std::string FromHostPath(std::string_view hostPath);

// The process's current folder as a Windows path with a trailing "\".
std::string CurrentWindowsFolder();

}  // namespace qv::platform

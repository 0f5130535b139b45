// Drives and paths. Every path inside the system is Windows text; only this mapping turns it into a
// path of this machine. Drive C: is the folder named by the environment variable QV_ROOT (default
// /var/lib/qv/c), drive Z: is "/", and a path of this machine outside C: reads back as "Z:\...".
// As on Windows, ".." never climbs above a drive's root, so no Windows text leaves C: for the rest of
// the machine except through Z:. UNC and device paths ("\\server\share", "\\.\", "\\?\") are refused.
//
// Texts are passed through byte for byte (no code-page conversion), so a name listed on this machine
// maps back to the same file. File names are compared as the file system does (exactly), and a ""
// inside a name of this machine reads back as a separator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The folder that drive C: stands for, absolute and without a trailing "/" (unless it is "/"). QV_ROOT
// is read on every call, so a test that points it at its own folder takes effect at once.
std::string DriveRoot();

// The full Windows form of a path, as Windows completes it: drive letter in upper case, "\" as the
// only separator, no "." or ".." parts and no doubled separators. A path without a drive is on C:
// ("\x" is "C:\x"); a relative one ("x", "..\x", "C:x") is taken from the current folder when that
// lies on C:, else from "C:\"; "Z:x" is taken from the current folder when that lies on Z:, else
// from "Z:\". A trailing "\" stays. nullopt for an empty text, a NUL byte, a UNC or device path, or a drive other than C: and Z:.
std::optional<std::string> FullWindowsPath(std::string_view windowsPath);

// The path of this machine that a Windows path names, or nullopt when it names none (see
// FullWindowsPath). A trailing "\" becomes a trailing "/".
std::optional<std::string> ToHostPath(std::string_view windowsPath);

// The Windows path of a path of this machine: "C:\..." under the drive root, else "Z:\...". A
// relative path is taken from the current folder; "." and ".." parts are resolved by their text. A
// trailing "/" becomes a trailing "\".
std::string FromHostPath(std::string_view hostPath);

// The process's current folder as a Windows path with a trailing "\".
std::string CurrentWindowsFolder();

}  // namespace qv::platform

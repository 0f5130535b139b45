// The Linux bodies of the file functions, on paths of this machine. Only the platform and its own
// tests call these; everything else passes the system's paths to PlatformFiles.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/PlatformFiles.h"

namespace qv::platform::host {

bool FileExists(const std::string& path);
bool FileModifiedMs(const std::string& path, int64_t& utcMs);
bool ReadWholeFile(const std::string& path, std::string& bytes, uint64_t maxSize = UINT64_MAX,
                   FileError* error = nullptr);
bool ReadFileChunks(const std::string& path, size_t chunkSize, const std::function<bool(std::string_view)>& consume,
                    FileError* error = nullptr);
FileHandle CreateExclusiveFile(const std::string& path, int* number = nullptr);
WriteResult ReplaceFileContent(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::Usual);
WriteResult AppendFileContent(const std::string& path, std::string_view bytes, FileAccess access = FileAccess::Usual);
bool WipeAndDeleteFile(const std::string& path, std::string& error);
bool DeleteFile(const std::string& path);
FolderAccess CheckFolderAccess(const std::string& folder, bool write);

// The permissions of a new file of this access.
mode_t NewFileMode(FileAccess access);

// Creates a new file in `folder` (AT_FDCWD for a path): never an existing one, never through a link,
// with exactly `mode` whatever the file-creation mask. `flags` chooses how it is opened (O_WRONLY,
// O_RDWR, O_APPEND).
FileHandle CreateNewFileAt(int folder, const std::string& name, int flags, mode_t mode);

// Why an account other than root and `us` could change a file or folder of this status; '' when none
// can. Group write counts: the group may hold anyone (and an access list widens the group bits). The
// entries of a sticky folder stay their owners', so such a folder may be writable by everyone, unless
// `strict` (a folder of secrets, which no one else may fill either).
std::string OthersMayChange(const struct stat& st, uid_t us, bool strict = false);

// One step of WalkPath: the folder or file reached, its status, its path so far ("/" first) and the
// open folder that holds it (-1 for "/").
struct PathStep {
  const struct stat& Status;
  std::string_view Path;
  int Parent;
  const std::string& Name;
  bool Last;
};

enum class WalkEnd { Reached, Refused, NotOpened };

// Walks an absolute path that holds no link (a resolved path) from "/", each step opened inside the one
// before it and never through a link, so that a link planted on the way is refused, not followed.
// Every step but the last is opened as a folder, the last with `lastFlags` (O_PATH | O_DIRECTORY for a
// folder); `visit` sees each step and answers false to end the walk (Refused). The last step stays open
// in `last` when it was reached; NotOpened (errno set) when a step could not be opened.
WalkEnd WalkPath(std::string_view resolved, int lastFlags, const std::function<bool(const PathStep&)>& visit,
                 FileHandle* last = nullptr);

// The path with every link resolved, for a path that exists; '' (errno set) otherwise.
std::string ResolvedPath(const std::string& path);

// The rule of TrustFolder over the folders of a resolved path, the last one under `rule`: true, with
// the last folder open in `last`, when each passes or was tightened; false when one was refused
// (reported, and `refused` set) or could not be opened. `asked` names, in reports, the Windows path
// whose files are at stake.
bool TrustFolders(const std::string& resolved, TrustRule rule, std::string_view asked, FileHandle& last,
                  bool& refused);

// A file's identity as its status gives it; GetFileIdentity's of a path; ReadWholeFileWithIdentity
// reads it whole with the identity it had, `settled` when that identity will tell its content.
FileIdentity IdentityOf(const struct stat& st);
bool GetFileIdentity(const std::string& path, FileIdentity& identity);
bool ReadWholeFileWithIdentity(const std::string& path, std::string& bytes, uint64_t maxSize, FileIdentity& identity,
                               bool& settled, FileError* error = nullptr);

}  // namespace qv::platform::host

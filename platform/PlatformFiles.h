// Files: whole reads, reads in chunks, exclusive creation, content replaced through a flushed
// temporary file, appends, wiping and deletion. Paths are the system's own (Windows) paths, mapped
// to this machine inside the platform (PlatformPaths.h); a path that names no file here fails as a
// file that cannot be opened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::platform {

// An open file, closed when the handle goes.
class FileHandle {
public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.Release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  int Release();
  // Closes the file; false when the close reported an error (a write that failed late).
  bool Close();

private:
  int fd_ = -1;
};

// The n-th name of a file for n >= 2: "name (n).ext", the extension running from the last "." of the
// file name with its dot; a name without one gets " (n)" at its end. n <= 1 gives the path itself.
// Both "/" and "\" end a folder, so the rule reads Linux and Windows paths alike.
std::string NumberedFileName(std::string_view path, int n);

// Why a read failed.
enum class FileError {
  None,
  NotFound,      // no such file, or the path names none here
  AccessDenied,
  NotAFile,      // a folder, device or pipe
  TooLarge,      // more than the reader's limit
  ReadFailed,
  Stopped,       // the reader's consumer asked to stop
};

// True when the path names a regular file (links followed).
bool FileExists(std::string_view path);

// When a regular file (links followed) was last written, in UTC milliseconds since 1970; false
// when the path names no regular file.
bool FileModifiedMs(std::string_view path, int64_t& utcMs);

// The whole content of a file; false on any error (bytes left as they were, `error` set when
// given), and for a file that holds more than maxSize bytes, which is refused before it is read.
bool ReadWholeFile(std::string_view path, std::string& bytes, uint64_t maxSize = UINT64_MAX,
                   FileError* error = nullptr);

// Hands a regular file to `consume` in pieces of at most chunkSize bytes, in order; `consume`
// answers false to stop. True when the whole file was read.
bool ReadFileChunks(std::string_view path, size_t chunkSize, const std::function<bool(std::string_view)>& consume,
                    FileError* error = nullptr);

// Creates a file that no one else can have prepared: never through a link, never an existing file,
// readable and writable by the owner only whatever the file-creation mask. When the name is taken, the next free numbered name
// (NumberedFileName) is used; `number` receives the n used (1 for the name itself). An unopened
// handle when no file could be created.
FileHandle CreateExclusiveFile(std::string_view path, int* number = nullptr);

// Writes all bytes to an open file, retrying short writes; false when any byte could not be written.
bool WriteAll(const FileHandle& file, std::string_view bytes);

enum class WriteResult {
  Written,
  NotOpened,   // the file (or its temporary file) could not be opened or created
  NotWritten,  // opened, but the bytes did not all reach the file; the old content is kept
};

// The permissions a file gets, set as given whatever the process's file-creation mask.
enum class FileAccess {
  Usual,      // an existing file's owner and permissions carry over; a new file is readable by all (0644)
  Public,     // ours, readable by all and writable by us alone (0644), whatever the file had (records)
  OwnerOnly,  // ours, readable and writable by us alone (0600), whatever the file had (secrets)
};

// Makes `bytes` the whole content of the file. The bytes go to a new file in the same folder, which
// is flushed to the disk and renamed over the target, so a crash or a full disk leaves either the
// old content or the new, never a mix. With Usual the owner of an existing file carries over where
// we may set it; a public or owner-only file is always ours. A link in the target's place is
// replaced, not followed.
WriteResult ReplaceFileContent(std::string_view path, std::string_view bytes, FileAccess access = FileAccess::Usual);

// Appends the bytes at the end of the file, creating it when missing with the permissions of
// `access` (an owner-only file of ours that others could read is made ours alone again). The bytes go in as one piece under the file's exclusive lock, so appenders
// that all come through here (threads and processes) never mix their texts; a lock that someone
// else holds is waited for 2 s at most. The text is appended whole or not at all: a write cut short
// (a full disk) gives NotWritten and takes its bytes back, so the file keeps its size. A link in the file's place is not followed (NotOpened), nor
// is anything but a regular file written; with owner-only, neither is a file of another account
// (NotWritten).
WriteResult AppendFileContent(std::string_view path, std::string_view bytes, FileAccess access = FileAccess::Usual);

// Overwrites the file's whole length with "A" bytes, flushes that to the disk, then deletes the
// file. A link is not followed. False with `error` set when the file could not be opened, written or
// deleted.
bool WipeAndDeleteFile(std::string_view path, std::string& error);

// Deletes a file (not a folder); true when it is gone.
bool DeleteFile(std::string_view path);

enum class FolderAccess {
  Missing,  // nothing of that name
  Denied,   // not a folder, or not ours to use as asked
  Granted,
};

// Whether we may list a folder (and, with `write`, also create and delete its files).
FolderAccess CheckFolderAccess(std::string_view folder, bool write);

// ---- What another account could change ----
// Only root and our own account may be able to change the folders and files we keep: one that
// belongs to another account, or that its group or everyone may write, is not used. Each folder from
// "/" down counts, through links to where they lead. The entries of a sticky folder stay their
// owners', so a sticky folder (such as /tmp) may be writable by everyone, except under the strict
// rule that keys are kept by. A folder of ours on drive C: that its group or others may write is
// tightened (they lose write access) rather than refused. Whatever is refused or tightened is
// reported (ReportRefusal).

enum class TrustRule {
  Shared,  // a sticky folder may be writable by everyone
  Strict,  // the folder itself may be written by no one else, sticky or not
};

// Whether the folder (a Windows path) and every folder above it may hold our files. False, without a
// report, when it is missing.
bool TrustFolder(std::string_view folder, TrustRule rule = TrustRule::Shared);

// Whether a file (a Windows path, links followed) may be used as one that only root and we can
// change: a regular file of root or ours that no one else may write, in a folder that passes the
// strict rule. False, without a report, when it is missing.
bool TrustFile(std::string_view path);

// Where refusals go: the text of each refused or tightened folder or file, once in ten minutes (a
// text reported since is not reported again; setting a reporter starts afresh). A reporter answers
// false when it could not keep the text, which then goes to the event log, as does everything while
// no reporter is set. A refusal met while a report is being kept (the reporter's own files refused)
// goes to the event log at once.
using RefusalReporter = bool (*)(std::string_view text);
void SetRefusalReporter(RefusalReporter reporter);
void ReportRefusal(std::string_view text);

}  // namespace qv::platform

namespace qv::platform {

// What tells one content of a file from another without reading it: which file it is (device and
// inode), its size, and when its content and its inode last changed, to the nanosecond.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedNs = 0;
  int64_t ChangedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at path (links followed); false when there is none.
bool GetFileIdentity(std::string_view path, FileIdentity& identity);

// ReadWholeFile, and the identity of what was read (set whenever the file opened, also when it
// holds more than maxSize). `settled` tells whether that identity will tell these bytes from any
// later content: the file did not change while it was read, and its inode last changed so long
// before that a later change cannot share its time stamp. The bytes are no secret: they are read
// straight into `bytes`, with no copy to wipe.
bool ReadWholeFileWithIdentity(std::string_view path, std::string& bytes, uint64_t maxSize, FileIdentity& identity,
                               bool& settled, FileError* error = nullptr);

}  // namespace qv::platform

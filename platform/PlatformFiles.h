// Files on Linux paths: whole reads, exclusive creation, content replaced through a flushed
// temporary file, appends, wiping and deletion. Callers map the system's Windows paths first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// An open file descriptor, closed when the handle goes.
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
  // Closes the descriptor; false when the close reported an error (a write that failed late).
  bool Close();

private:
  int fd_ = -1;
};

// The n-th name of a file for n >= 2: "name (n).ext", the extension running from the last "." of the
// file name with its dot; a name without one gets " (n)" at its end. n <= 1 gives the path itself.
// Both "/" and "\" end a folder, so the rule reads Linux and Windows paths alike.
std::string NumberedFileName(std::string_view path, int n);

// True when the path names a regular file (links followed).
bool FileExists(const std::string& path);

// The whole content of a file; false on any error (bytes left as they were), and for a file that
// holds more than maxSize bytes, which is refused before it is read.
bool ReadWholeFile(const std::string& path, std::string& bytes, uint64_t maxSize = UINT64_MAX);

// Creates a file that no one else can have prepared: never through a link, never an existing file,
// readable and writable by the owner only. When the name is taken, the next free numbered name
// (NumberedFileName) is used; `number` receives the n used (1 for the name itself). An unopened
// handle when no file could be created.
FileHandle CreateExclusiveFile(const std::string& path, int* number = nullptr);

// Writes all bytes to an open file, retrying short writes; false when any byte could not be written.
bool WriteAll(const FileHandle& file, std::string_view bytes);

enum class WriteResult {
  Written,
  NotOpened,   // the file (or its temporary file) could not be opened or created
  NotWritten,  // opened, but the bytes did not all reach the file; the old content is kept
};

// Makes `bytes` the whole content of the file. The bytes go to a new file in the same folder, which
// is flushed to the disk and renamed over the target, so a crash or a full disk leaves either the
// old content or the new, never a mix. An existing file's permissions (and owner, where we may set
// it) carry over; a new file gets the usual permissions. A link in the target's place is replaced,
// not followed.
WriteResult ReplaceFileContent(const std::string& path, std::string_view bytes);

// Appends the bytes at the end of the file, creating it when missing.
WriteResult AppendFileContent(const std::string& path, std::string_view bytes);

// Overwrites the file's whole length with "A" bytes, flushes that to the disk, then deletes the
// file. A link is not followed. False with `error` set when the file could not be opened, written or
// deleted.
bool WipeAndDeleteFile(const std::string& path, std::string& error);

// Deletes a file (not a folder); true when it is gone.
bool DeleteFile(const std::string& path);

}  // namespace qv::platform

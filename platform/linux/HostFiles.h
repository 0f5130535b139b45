// The Linux bodies of the file functions, on paths of this machine. Only the platform and its own
// tests call these; everything else passes the system's paths to PlatformFiles.h.
#pragma once

#include <sys/stat.h>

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

}  // namespace qv::platform::host

namespace qv::platform::host {

FileIdentity IdentityOf(const struct stat& st);
bool GetFileIdentity(const std::string& path, FileIdentity& identity);
bool ReadWholeFileWithIdentity(const std::string& path, std::string& bytes, uint64_t maxSize, FileIdentity& identity,
                               bool& settled, FileError* error = nullptr);

}  // namespace qv::platform::host

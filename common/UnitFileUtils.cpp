#include "common/UnitFileUtils.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "common/UnitFolderUtils.h"
#include "common/UnitRandomUtils.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"

namespace qv {
namespace {

// One attempt and up to this many more when the file cannot be opened.
constexpr int kSaveRetries = 100;
constexpr auto kSaveRetryPause = std::chrono::milliseconds(1);

std::mutex gHookMutex;
std::function<void(int)> gSaveAttemptHook;

void AttemptStarts(int attempt) {
  std::function<void(int)> hook;
  {
    std::lock_guard lock(gHookMutex);
    hook = gSaveAttemptHook;
  }
  if (hook) hook(attempt);
}

bool ExistsAt(const std::string& windowsPath) {
  const std::optional<std::string> host = platform::ToHostPath(windowsPath);
  return host && platform::FileExists(*host);
}

// One attempt of SaveTextFile, on the expanded path.
platform::WriteResult SaveOnce(const std::string& path, const std::string& host, std::string_view text, bool append) {
  const std::string folder = ExtractFilePath(path);
  // A folder that cannot be made shows as a file that cannot be opened, which is tried again.
  if (!folder.empty()) platform::CreateFolderTree(folder);
  return append ? platform::AppendFileContent(host, text) : platform::ReplaceFileContent(host, text);
}

}  // namespace

std::string ExtractFilePath(std::string_view Path) {
  const size_t end = Path.find_last_of("\\/:");
  return end == std::string_view::npos ? std::string() : std::string(Path.substr(0, end + 1));
}

bool FileExistsExpanded(std::string_view Path) {
  try {
    return ExistsAt(ExpandPathMacros(Path));
  } catch (const std::exception&) {
    return false;
  }
}

void WipeFile(std::string_view Path) {
  const std::string path = ExpandPathMacros(Path);
  const std::optional<std::string> host = platform::ToHostPath(path);
  if (!host) throw EFileError("Cannot open file \"" + path + "\": no such path");
  std::string error;
  if (!platform::WipeAndDeleteFile(*host, error)) throw EFileError(error);
}

std::string UniqueFileName(std::string_view Path) {
  std::string path;
  try {
    path = ExpandPathMacros(Path);
    // Bounded by the files the folder holds.
    for (int n = 1;; ++n) {
      std::string name = platform::NumberedFileName(path, n);
      if (!ExistsAt(name)) return name;
    }
  } catch (const std::exception&) {
    return path;
  }
}

std::string TempFilePattern(std::string_view Ext) {
  return ExpandPathMacros("($MyTemp)\\File" + NewId(false) + std::string(Ext));
}

std::string TempFileName(std::string_view Ext) {
  try {
    const std::string pattern = TempFilePattern(Ext);
    const std::optional<std::string> host = platform::ToHostPath(pattern);
    if (!host) return {};
    int number = 1;
    platform::FileHandle file = platform::CreateExclusiveFile(*host, &number);
    if (!file.IsOpen() || !file.Close()) return {};
    return platform::NumberedFileName(pattern, number);
  } catch (const std::exception&) {
    return {};
  }
}

bool LoadTextFile(std::string_view Path, std::string& Text) {
  try {
    const std::optional<std::string> host = platform::ToHostPath(ExpandPathMacros(Path));
    return host && platform::ReadWholeFile(*host, Text);
  } catch (const std::exception&) {
    return false;
  }
}

bool SaveTextFile(std::string_view Path, std::string_view Text, bool Append) {
  try {
    // Expanded once, so that every attempt aims at the same file (a "($Random)" would not).
    const std::string path = ExpandPathMacros(Path);
    const std::optional<std::string> host = platform::ToHostPath(path);
    if (!host) return false;
    for (int attempt = 1; attempt <= kSaveRetries + 1; ++attempt) {
      if (attempt > 1) std::this_thread::sleep_for(kSaveRetryPause);
      AttemptStarts(attempt);
      switch (SaveOnce(path, *host, Text, Append)) {
        case platform::WriteResult::Written:
          return true;
        case platform::WriteResult::NotWritten:
          return false;
        case platform::WriteResult::NotOpened:
          break;
      }
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

void SetSaveAttemptHook(std::function<void(int Attempt)> Hook) {
  std::lock_guard lock(gHookMutex);
  gSaveAttemptHook = std::move(Hook);
}

}  // namespace qv

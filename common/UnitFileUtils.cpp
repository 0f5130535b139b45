#include "common/UnitFileUtils.h"

#include <exception>
#include <mutex>

#include "common/UnitFolderUtils.h"
#include "common/UnitRandomUtils.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformDirectory.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformPaths.h"

namespace qv {
namespace {

// One attempt and up to this many more when the file cannot be opened.
constexpr int kSaveRetries = 100;
constexpr uint32_t kSaveRetryPauseMs = 1;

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

bool ExistsAt(const std::string& windowsPath) { return platform::FileExists(windowsPath); }

// One attempt of SaveTextFile, on the expanded path.
platform::WriteResult SaveOnce(const std::string& path, std::string_view text, bool append,
                               platform::FileAccess access) {
  const std::string folder = ExtractFilePath(path);
  // A folder that cannot be made shows as a file that cannot be opened, which is tried again; one
  // that others could change is never written.
  bool refused = false;
  if (!folder.empty() && !platform::CreateFolderTree(folder, platform::FolderMode::Shared, &refused) && refused)
    return platform::WriteResult::NotWritten;
  return append ? platform::AppendFileContent(path, text, access) : platform::ReplaceFileContent(path, text, access);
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
  std::string error;
  if (!platform::WipeAndDeleteFile(ExpandPathMacros(Path), error)) throw EFileError(error);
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
    int number = 1;
    platform::FileHandle file = platform::CreateExclusiveFile(pattern, &number);
    if (!file.IsOpen() || !file.Close()) return {};
    return platform::NumberedFileName(pattern, number);
  } catch (const std::exception&) {
    return {};
  }
}

bool LoadTextFile(std::string_view Path, std::string& Text) {
  try {
    return platform::ReadWholeFile(ExpandPathMacros(Path), Text);
  } catch (const std::exception&) {
    return false;
  }
}

bool SaveTextFile(std::string_view Path, std::string_view Text, bool Append, platform::FileAccess Access) {
  try {
    // Expanded once, so that every attempt aims at the same file (a "($Random)" would not).
    const std::string path = ExpandPathMacros(Path);
    if (!platform::FullWindowsPath(path)) return false;
    for (int attempt = 1; attempt <= kSaveRetries + 1; ++attempt) {
      if (attempt > 1) platform::SleepMs(kSaveRetryPauseMs);
      AttemptStarts(attempt);
      switch (SaveOnce(path, Text, Append, Access)) {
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

/*
 * Answers the shell's known folders as Windows paths built from a fixed table: profile folders
 * under C:\Users\<account>\, fixed folders as written, and the temporary folder from the
 * environment. Each lookup first checks that kind's override, set by the test seams, and only then
 * builds the default. The program's folder likewise prefers its override before asking the system
 * for the running program's file. One mutex guards all overrides; defaults are built after it is
 * released.
 */
#include "platform/PlatformKnownFolders.h"

#include <array>
#include <mutex>

#include "platform/PlatformLocale.h"
#include "platform/PlatformPaths.h"
#include "platform/PlatformSystem.h"

namespace qv::platform {
namespace {

// How DefaultPath builds a kind's path: joined under the profile folder, taken as written, or read
// from the environment at each call.
enum class Where { kProfile, kFixed, kTemp };

struct DefaultFolder {
  Where where;
  const char* path;  // below the user's profile, or the whole path
};

// The folders a Windows 10 installation has, with the user's profile at C:\Users\<name>\.
constexpr std::array<DefaultFolder, kKnownFolderCount> kDefaults{{
    {Where::kFixed, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\"},  // CommomPrograms
    {Where::kFixed, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\"},            // CommomStartMenu
    {Where::kFixed, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"},
    {Where::kFixed, "C:\\ProgramData\\Microsoft\\Windows\\Templates\\"},  // CommomTemplates
    {Where::kProfile, "Contacts\\"},
    {Where::kProfile, "AppData\\Local\\Microsoft\\Windows\\INetCookies\\"},
    {Where::kProfile, "Desktop\\"},
    {Where::kProfile, "Downloads\\"},
    {Where::kProfile, "Favorites\\"},
    {Where::kFixed, "C:\\Windows\\Fonts\\"},
    {Where::kProfile, "AppData\\Local\\Microsoft\\Windows\\History\\"},
    {Where::kProfile, "Links\\"},
    {Where::kProfile, "AppData\\Local\\"},
    {Where::kProfile, "AppData\\Roaming\\"},
    {Where::kProfile, "Music\\"},
    {Where::kProfile, "Pictures\\"},
    {Where::kProfile, ""},  // MyProfile
    {Where::kFixed, "C:\\ProgramData\\"},
    {Where::kProfile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\"},
    {Where::kProfile, "AppData\\Roaming\\Microsoft\\Windows\\SendTo\\"},
    {Where::kProfile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\"},
    {Where::kProfile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\"},
    {Where::kFixed, "C:\\Program Files\\"},
    {Where::kFixed, "C:\\Program Files\\Common Files\\"},
    {Where::kProfile, "Documents"},  // the shell gives this one without a trailing "\"
    {Where::kTemp, ""},
    {Where::kFixed, "C:\\Windows\\"},
    {Where::kFixed, "C:\\Windows\\System32\\"},
}};

// active tells an override from none; with active set, an empty path makes the kind answer
// nullopt, as MarkKnownFolderMissing leaves it.
struct Override {
  bool active = false;
  std::optional<std::string> path;
};

std::mutex gMutex;
std::array<Override, kKnownFolderCount> gOverrides;
std::optional<std::string> gProgramFolder;

// The profile folder is named after the account, spelt in the code page.
std::string UserName() {
  // An empty account name gives the profile "C:\Users\Default\"; a name is converted from UTF-8,
  // so a character outside the code page becomes "?".
  const std::string name = system::UserName();
  return name.empty() ? "Default" : Utf8ToAnsi(name);
}

// Like the Windows temporary folder, which comes from the environment: TMPDIR, else /tmp.
std::string TempFolder() {
  const std::optional<std::string> env = system::Environment("TMPDIR");
  // Only an absolute TMPDIR is used; an unset or relative one falls back to /tmp before
  // FromHostPath gives its Windows form.
  std::string folder = FromHostPath(env && env->starts_with('/') ? *env : "/tmp");
  if (folder.back() != '\\') folder += '\\';
  return folder;
}

std::string DefaultPath(int kind) {
  const DefaultFolder& d = kDefaults[static_cast<size_t>(kind)];
  switch (d.where) {
    case Where::kFixed:
      return d.path;
    case Where::kTemp:
      return TempFolder();
    case Where::kProfile:
      break;
  }
  // The "Desktop\" entry yields "C:\Users\<name>\Desktop\"; the MyProfile entry's empty path
  // leaves the profile folder itself.
  return "C:\\Users\\" + UserName() + "\\" + d.path;
}

}  // namespace

std::optional<std::string> KnownFolderPath(int kind) {
  if (kind < 0 || kind >= kKnownFolderCount) return std::nullopt;
  {
    std::lock_guard lock(gMutex);
    const Override& o = gOverrides[static_cast<size_t>(kind)];
    // The override's optional is returned as it is, so a kind marked missing yields nullopt
    // without reaching the defaults.
    if (o.active) return o.path;
  }
  // Built afresh on each call, so a changed account name or TMPDIR shows at the next lookup.
  return DefaultPath(kind);
}

void OverrideKnownFolder(int kind, std::string path) {
  if (kind < 0 || kind >= kKnownFolderCount) return;
  std::lock_guard lock(gMutex);
  gOverrides[static_cast<size_t>(kind)] = {true, std::move(path)};
}

void MarkKnownFolderMissing(int kind) {
  if (kind < 0 || kind >= kKnownFolderCount) return;
  std::lock_guard lock(gMutex);
  gOverrides[static_cast<size_t>(kind)] = {true, std::nullopt};
}

void ResetKnownFolders() {
  std::lock_guard lock(gMutex);
  gOverrides = {};
}

std::string ProgramFolder() {
  {
    std::lock_guard lock(gMutex);
    if (gProgramFolder) return *gProgramFolder;
  }
  std::optional<std::string> file = system::ProgramFile();
  if (!file) return FromHostPath("/");
  // Keeps the path up to and with its last "/": "/opt/qv/bin/app" becomes "/opt/qv/bin/", so the
  // folder ends with a separator.
  file->resize(file->rfind('/') + 1);
  return FromHostPath(*file);
}

std::string ProgramFileName() {
  const std::optional<std::string> file = system::ProgramFile();
  // OverrideProgramFolder does not touch this; an unreadable program file gives an empty string.
  return file ? FromHostPath(*file) : std::string();
}

void OverrideProgramFolder(std::optional<std::string> folder) {
  std::lock_guard lock(gMutex);
  gProgramFolder = std::move(folder);
}

}  // namespace qv::platform

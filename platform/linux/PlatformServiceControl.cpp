/*
 * Installs and removes systemd service units in a unit folder, the system one unless
 * QV_SERVICE_UNIT_DIR names another. Installing writes the text to a hidden, randomly named file,
 * syncs it and moves it into place without replacing any unit of that name; for automatic start it
 * then adds a link in the wants folder by renaming a temporary link over, otherwise it removes
 * such a link, and a failure at that step deletes the new unit again. Removing deletes the link
 * before the unit. Both ask systemd to reload only for the system folder while systemd runs.
 */
#include "platform/PlatformServiceControl.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/PlatformFiles.h"
#include "platform/PlatformRandom.h"
#include "platform/linux/HostFiles.h"

extern char** environ;

namespace qv::platform {
namespace {

constexpr const char* kSystemUnitFolder = "/etc/systemd/system";
constexpr const char* kWantsFolder = "multi-user.target.wants";

std::string Why(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string TemporaryName(const std::string& folder, std::string_view name) {
  uint8_t bytes[8] = {};
  RandomBytes(bytes, sizeof bytes);
  std::string suffix;
  // Each byte gives one hex digit from its low four bits, so the suffix has 8 characters; a byte
  // 0x3c gives 'c'.
  for (uint8_t b : bytes) suffix += "0123456789abcdef"[b & 15];
  // The leading dot keeps the temporary file or link hidden, and unit names may not start with a
  // dot, so a temporary name never equals a unit's.
  return folder + "/." + std::string(name) + "." + suffix + ".tmp";
}

// systemd reads its folder again only when told; a redirected folder is nobody's to reload.
void ReloadUnits(const std::string& folder) {
  struct stat st {};
  // /run/systemd/system exists only while systemd is the running init; without it there is nothing
  // to reload.
  if (folder != kSystemUnitFolder || stat("/run/systemd/system", &st) != 0) return;
  // The first executable tool found is run and waited on, and the loop ends there even if spawning
  // fails; the exit status is not looked at.
  for (const char* tool : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(tool, X_OK) != 0) continue;
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>("daemon-reload"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool, nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      // Waiting goes on through interrupted waits until the child is reaped.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    return;
  }
}

}  // namespace

std::string ServiceUnitFolder() {
  const char* set = std::getenv("QV_SERVICE_UNIT_DIR");
  std::string folder = set && *set ? set : kSystemUnitFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

bool InstallServiceUnit(std::string_view name, std::string_view text, bool automatic, std::string& error) {
  // Empty names, names with a slash and names starting with a dot are refused, so the unit lands
  // directly in the folder and never clashes with a hidden temporary name.
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') {
    error = "\"" + std::string(name) + "\" is no unit name";
    return false;
  }
  const std::string folder = ServiceUnitFolder();
  const std::string unit = folder + "/" + std::string(name) + ".service";
  const std::string wants = folder + "/" + kWantsFolder;
  const std::string link = wants + "/" + std::string(name) + ".service";

  const std::string temporary = TemporaryName(folder, name);
  // 0644 whatever the umask: systemd and its tools read it as any user.
  FileHandle file = host::CreateNewFileAt(AT_FDCWD, temporary, O_WRONLY, 0644);
  if (!file.IsOpen()) {
    error = Why("Cannot write in the unit folder \"" + folder + "\"", errno);
    return false;
  }
  // errno is saved right after writing, because Close may change it: the message carries Close's
  // error when the write succeeded, the write's otherwise.
  const bool written = WriteAll(file, text) && fsync(file.Descriptor()) == 0;
  const int writeErr = errno;
  if (!file.Close() || !written) {
    unlink(temporary.c_str());
    error = Why("Cannot write the unit \"" + unit + "\"", written ? errno : writeErr);
    return false;
  }
  // An existing unit of that name is another service's (or ours, installed before): never replaced.
  if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, unit.c_str(), RENAME_NOREPLACE) != 0) {
    // Every failure here removes the temporary file, so no hidden file is left in the folder.
    const int err = errno;
    unlink(temporary.c_str());
    error = err == EEXIST ? "The service \"" + std::string(name) + "\" is already installed (" + unit + ")"
                          : Why("Cannot place the unit \"" + unit + "\"", err);
    return false;
  }

  bool linked = true;
  if (automatic) {
    const std::string temporaryLink = TemporaryName(wants, name);
    // An existing wants folder is accepted; the link is made under a temporary name and renamed,
    // which swaps out any link already at that name in one step.
    if ((mkdir(wants.c_str(), 0755) != 0 && errno != EEXIST) || symlink(unit.c_str(), temporaryLink.c_str()) != 0 ||
        rename(temporaryLink.c_str(), link.c_str()) != 0) {
      error = Why("Cannot enable the unit in \"" + wants + "\"", errno);
      // The message takes errno before this unlink can change it.
      unlink(temporaryLink.c_str());
      linked = false;
    }
  } else if (unlink(link.c_str()) != 0 && errno != ENOENT) {
    error = Why("Cannot remove the old link \"" + link + "\"", errno);
    linked = false;
  }
  if (!linked) {
    // The unit just placed is taken back, so a failed install leaves neither unit nor link.
    unlink(unit.c_str());
    return false;
  }
  ReloadUnits(folder);
  return true;
}

bool RemoveServiceUnit(std::string_view name, std::string& error) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.front() == '.') {
    error = "\"" + std::string(name) + "\" is no unit name";
    return false;
  }
  const std::string folder = ServiceUnitFolder();
  const std::string unit = folder + "/" + std::string(name) + ".service";
  const std::string link = folder + "/" + kWantsFolder + "/" + std::string(name) + ".service";
  // The link goes first: a link left behind a removed unit would dangle.
  if (unlink(link.c_str()) != 0 && errno != ENOENT) {
    error = Why("Cannot remove the link \"" + link + "\"", errno);
    return false;
  }
  // Unlike the link, a missing unit is an error, reported as a service that is not installed.
  if (unlink(unit.c_str()) != 0) {
    const int err = errno;
    error = err == ENOENT ? "The service \"" + std::string(name) + "\" is not installed (no " + unit + ")"
                          : Why("Cannot remove the unit \"" + unit + "\"", err);
    return false;
  }
  ReloadUnits(folder);
  return true;
}

std::optional<std::string> InstalledServiceName() {
  // The name comes from the environment variable kServiceNameVariable names; unset gives nullopt,
  // while an empty value gives an empty name.
  const std::string variable(kServiceNameVariable);
  const char* set = std::getenv(variable.c_str());
  if (!set) return std::nullopt;
  return std::string(set);
}

}  // namespace qv::platform

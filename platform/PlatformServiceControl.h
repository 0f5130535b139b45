// Service control: a service is a program that a systemd unit runs in the foreground. Installing
// writes the unit file (and, for a service that starts with the system, the link that enabling
// makes); removing deletes both. Stop and shutdown arrive as SIGTERM (CatchCloseSignals).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::platform {

// The folder of this machine that receives the unit files: the environment variable
// QV_SERVICE_UNIT_DIR when set (tests install into a folder of their own), else the system's
// unit folder "/etc/systemd/system". Read on every call.
std::string ServiceUnitFolder();

// Writes `text` as the unit "<name>.service" of the unit folder, through a temporary file renamed
// into place, so no reader ever sees half a unit. With `automatic` the unit is also linked from
// "multi-user.target.wants" (what enabling it does); without, an old link is removed. On failure
// nothing of this install is left and `error` tells why. `name` must be a plain file name.
bool InstallServiceUnit(std::string_view name, std::string_view text, bool automatic, std::string& error);

// Removes the unit "<name>.service" and its link. False with `error` set when there was no such
// unit or it could not be removed.
bool RemoveServiceUnit(std::string_view name, std::string& error);

// The name the running unit was installed under (its environment carries it), nullopt when the
// program was not started by an installed unit.
std::optional<std::string> InstalledServiceName();

// The environment line by which a unit hands its name to the program it runs.
inline constexpr std::string_view kServiceNameVariable = "QV_SERVICE_NAME";

}  // namespace qv::platform

// What the platform's rules ask of the operating system. Each system's folder (platform/linux/)
// implements these; nothing outside the platform includes this header. Texts come as this machine
// has them (UTF-8 names and paths, environment values as they are): the rules convert what they
// hand on as the system's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform::system {

// An environment variable, nullopt when it is not set.
std::optional<std::string> Environment(const char* name);

// The process's current folder as a path of this machine; "/" when it cannot be read.
std::string CurrentFolder();

// The name of the account we run as, '' when it has none.
std::string UserName();

// The path of this machine of the running program's file, nullopt when it cannot be read.
std::optional<std::string> ProgramFile();

// The machine's clock: UTC milliseconds since 1970, and the bias of its zone at a UTC moment (UTC =
// local + bias, in minutes).
int64_t MachineUtcMs();
int32_t MachineZoneBiasAt(int64_t utcMs);
// False when the system refuses (we lack the right).
bool SetMachineClock(int64_t utcMs);

}  // namespace qv::platform::system

// The text of information library 1: the board, the operating system and the firmware of this
// machine, in groups "MOTHERBOARD", "OS" and "BIOS" of "Caption=Value" lines ended by CR LF.
#pragma once

#include <string>
#include <string_view>

namespace qv::info1 {

struct THardwareFacts {
  // MOTHERBOARD
  std::string BoardSerial, BoardVendor, BoardName, BoardVersion;
  // OS
  std::string Architecture, OsVendor, OsName, MachineId;
  // BIOS
  std::string BiosVersion, BiosDate, BiosVendor, ProductName, ProductSerial, BiosRelease;
};

std::string FormatHardware(const THardwareFacts& Facts);

// The value of KEY in an os-release text, its quotes removed; '' when missing.
std::string OsReleaseValue(std::string_view Text, std::string_view Key);

// The facts of the machine below Root ("/" for this machine): DMI attributes, os-release and
// machine-id. Unreadable attributes (some are root's only) stay empty.
THardwareFacts ReadHardware(const std::string& Root);

}  // namespace qv::info1

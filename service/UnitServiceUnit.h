// The unit that makes the service program a service: its settings, written as the text systemd reads.
#pragma once

#include <string>
#include <string_view>

namespace qv {

struct TServiceUnit {
  std::string Name;         // the service name (IsServiceName)
  std::string DisplayName;  // '' shows Name
  std::string Description;
  std::string Program;      // the program file, a path of this machine
  bool Automatic = false;   // starts with the system
};

// A component name: letters, digits and "_", not beginning with a digit, not empty. Such a name is
// also a safe unit file name.
bool IsServiceName(std::string_view Name);

// A text as one value of a unit file line: control characters become blanks, "%" (systemd's
// specifiers) becomes "%%", and a trailing backslash, which would join the next line, is doubled.
std::string UnitValue(std::string_view Text);

// The program as ExecStart's command word: quoted, with backslash, quote, "%" and "$" escaped.
// False when it holds a control character, which no unit line can carry.
bool UnitCommandWord(std::string_view Program, std::string& Word);

// The unit file. A stop signals the service alone, which asks its program to close and ends; what
// of the unit still runs then, or when the stop time runs out, systemd ends (KillMode=mixed), so no
// program outlives its service to meet the next one's. The unit hands the program the name it was
// installed under. False when the program cannot be written as a command word.
bool ServiceUnitText(const TServiceUnit& Unit, std::string& Text);

}  // namespace qv

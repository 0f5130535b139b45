// The Linux bodies of the process functions, on paths of this machine. Only the platform and its own
// tests call these; everything else passes the system's paths to PlatformProcess.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/PlatformProcess.h"

namespace qv::platform::host {

// As platform::StartProcess, with File, Folder and OutputFile paths of this machine (the command
// line stays a text of the code page).
ProcessHandle StartProcess(const ProcessStart& start);

// As platform::RunCapturedCommand, with paths of this machine (the command stays a text of the code
// page).
std::string RunCapturedCommand(std::string_view command, const std::string& folder, const std::string& captureFile);

}  // namespace qv::platform::host

/*
 * Starts programs by filling a platform::ProcessStart and passing it to platform::StartProcess.
 * StartProgram first builds the expanded, quoted command through BuildProgramCommand. RunElevated
 * quotes only the program and appends its Params unchanged. RunCaptured passes the command to the
 * platform with an expanded folder. Each public entry point catches std::exception and turns it
 * into 0, false or an empty text.
 */
#include "common/UnitShellUtils.h"

#include <exception>

#include "common/UnitFileUtils.h"
#include "common/UnitFolderUtils.h"

namespace qv {
namespace {

// The output file is expanded only when one is given. An empty program returns 0 without asking
// the platform to start anything.
TProcessHandle Start(const std::string& program, const std::string& commandLine, const std::string& folder,
                     platform::StartAs as, std::string_view outputFile = {}) {
  // A folder of '' keeps ours; a path that names nothing here fails the start.
  platform::ProcessStart start;
  start.File = program;
  start.Folder = folder;
  start.CommandLine = commandLine;
  start.As = as;
  if (!outputFile.empty()) start.OutputFile = ExpandPathMacros(outputFile);
  if (start.File.empty()) return 0;
  return platform::StartProcess(start);
}

// Adds no trailing blank when there are no parameters: "prog" with "a b" gives "prog a b", and
// with "" gives just "prog".
std::string JoinCommandLine(const std::string& programWord, std::string_view params) {
  return params.empty() ? programWord : programWord + " " + std::string(params);
}

}  // namespace

bool BuildProgramCommand(std::string_view Program, const std::vector<std::string>& Args, TProgramCommand& Command) {
  TProgramCommand built;
  built.Program = ExpandPathMacros(Program);
  // The working folder is taken from the expanded program path, so every program started this way
  // runs in its own folder.
  built.Folder = ExtractFilePath(built.Program);
  std::string programWord;
  if (!platform::QuoteProgramName(built.Program, programWord)) return false;
  for (const std::string& arg : Args) {
    const std::string expanded = ExpandPathMacros(arg);
    // An argument that expands to nothing is dropped rather than passed on as an empty quoted
    // argument.
    if (expanded.empty()) continue;
    if (!built.Params.empty()) built.Params += ' ';
    built.Params += platform::QuoteArgument(expanded);
  }
  built.CommandLine = JoinCommandLine(programWord, built.Params);
  // Command is assigned only on success, so a program name that cannot be quoted leaves the
  // caller's value unchanged.
  Command = std::move(built);
  return true;
}

TProcessHandle StartProgram(std::string_view Program, const std::vector<std::string>& Args, std::string_view OutputFile,
                            bool AsConsoleUser, bool Elevate) {
  try {
    TProgramCommand command;
    if (!BuildProgramCommand(Program, Args, command)) return 0;
    // The elevated start passes no output file, and the console-user choice does not apply to it.
    if (Elevate) return Start(command.Program, command.CommandLine, command.Folder, platform::StartAs::Elevated);
    return Start(command.Program, command.CommandLine, command.Folder,
                 AsConsoleUser ? platform::StartAs::ConsoleUser : platform::StartAs::Caller, OutputFile);
  } catch (const std::exception&) {
    return 0;
  }
}

bool RunElevated(std::string_view Program, std::string_view Params, std::string_view Folder) {
  try {
    const std::string program = ExpandPathMacros(Program);
    std::string programWord;
    // Only the program is quoted; Params goes into the command line as given.
    if (!platform::QuoteProgramName(program, programWord)) return false;
    const TProcessHandle process = Start(program, JoinCommandLine(programWord, Params), ExpandPathMacros(Folder),
                                         platform::StartAs::Elevated);
    if (process == 0) return false;
    // The handle is released at once, so the caller learns only whether the start succeeded.
    platform::CloseProcess(process);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsRunning(TProcessHandle Process, int Timeout) {
  if (Process == 0) return false;
  try {
    // Any wait result other than Ended counts as running, including a timeout.
    return platform::WaitForProcess(Process, Timeout) != platform::WaitResult::Ended;
  } catch (const std::exception&) {
    return false;
  }
}

void CloseProcessHandle(TProcessHandle Process) { platform::CloseProcess(Process); }

std::string RunCaptured(std::string_view Command, std::string_view Folder) {
  try {
    // An empty folder falls back to the temporary-folder macro before expansion.
    const std::string folder = ExpandPathMacros(Folder.empty() ? std::string_view("($MyTemp)\\") : Folder);
    return platform::RunCapturedCommand(Command, folder, TempFilePattern(".tmp"));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qv

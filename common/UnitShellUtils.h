// Starting other programs: with their arguments, elevated, in the console user's session, or through
// the command interpreter to capture what they write. Paths and arguments are Windows texts whose
// macros are expanded here. Arguments are quoted by the rules of the C run-time that splits them
// again, so each one arrives whole whatever blanks, quotes or backslashes it holds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformProcess.h"

namespace qv {

// The handle of a started process; 0 is none. It travels in documents as a decimal integer.
using TProcessHandle = platform::ProcessHandle;

// How a program is started.
struct TProgramCommand {
  std::string Program;      // the expanded program path
  std::string Folder;       // its working folder: the program's folder, ending in "\" ('' for none)
  std::string Params;       // the argument text
  std::string CommandLine;  // the program word, then a blank and Params when there are arguments
};

// The program is expanded and quoted when it holds a blank or tab; each argument is expanded, left
// out when empty, quoted by the C run-time rules (platform::QuoteArgument) and joined with single
// blanks. False when the program holds a double quote, which no program word can carry.
bool BuildProgramCommand(std::string_view Program, const std::vector<std::string>& Args, TProgramCommand& Command);

// Starts the program with its arguments in the program's folder: with Elevate as an administrator
// (OutputFile and AsConsoleUser unused); else with AsConsoleUser in the console user's account and
// session (no console user: no start), with a non-empty OutputFile (expanded) created as its
// standard output. The handle of the started process, which the caller waits on and closes, or 0
// when the start failed or elevation was refused.
TProcessHandle StartProgram(std::string_view Program, const std::vector<std::string>& Args, std::string_view OutputFile,
                            bool AsConsoleUser, bool Elevate);

// Starts the program as an administrator with Params, split by the C run-time rules, as its
// arguments, in Folder ('' keeps ours). Program and Folder are expanded, Params is passed as given.
// True when it started; its handle is released at once.
bool RunElevated(std::string_view Program, std::string_view Params, std::string_view Folder);

// Waits up to Timeout milliseconds (negative: without limit) for the process to end. False for 0 and
// for a process that has ended; true while it runs and for a handle that cannot be waited on.
bool IsRunning(TProcessHandle Process, int Timeout);

// Releases a handle of StartProgram; the process itself goes on.
void CloseProcessHandle(TProcessHandle Process);

// Runs the command line through the command interpreter in Folder ('' means "($MyTemp)\"), its
// standard output into a temporary file created exclusively. The result is what the command wrote
// to its error output, then its standard output; '' when the interpreter could not start. A command
// still running after the capture time limit (platform::CaptureTimeLimit, 60 s unless set) is
// stopped with every process it started, and what it wrote until then is the result.
std::string RunCaptured(std::string_view Command, std::string_view Folder);

}  // namespace qv

// Processes: starting programs with an argument vector, the handle of a started process (a pidfd),
// waiting, closing, and running a command through the command interpreter to capture its output.
// Windows command lines are split and quoted by the rules of the Windows C run-time, so an argument
// that was quoted stays one argument. Paths are the system's own (Windows) paths. Command lines are
// texts of the code page and reach the program as this machine's texts (UTF-8), as its paths do; the
// environment passes on as it is, so a started program reads it as we were given it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlatformProgramFile.h"

namespace qv::platform {

// The handle of a started process; 0 is none.
using ProcessHandle = int;

// The arguments of a parameter text, by the C run-time rules: blanks and tabs separate arguments
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote opens or
// closes quoting; 2n+1 give n backslashes and a literal quote; other backslashes are literal; two
// quotes inside quoting give one literal quote.
std::vector<std::string> SplitArguments(std::string_view text);

// A whole command line: the program word (quotes group, backslashes are literal), then the
// arguments as SplitArguments reads them.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Quotes one argument so that SplitArguments gives it back unchanged: enclosed in quotes when it
// is empty or holds a blank or tab, quotes written as \", backslashes before a quote (or before
// the closing quote) doubled. Text without blanks, tabs and quotes comes back as it is.
std::string QuoteArgument(std::string_view arg);

// The program word of a command line: enclosed in quotes when it holds a blank or tab. False when
// it holds a quote, which no program word can carry.
bool QuoteProgramName(std::string_view program, std::string& word);

// The arguments this program was started with (argv[1] on) as texts of the code page, the way the
// command line reads that its starter wrote (StartProcess hands them on in UTF-8).
std::vector<std::string> ProgramArguments(int argc, const char* const* argv);

enum class StartAs {
  Caller,       // our own account
  Elevated,     // root: started only when we are root, else the start fails
  ConsoleUser,  // when we are root, the owner of the active console session (none: the start
                // fails); otherwise ourselves
};

struct ProcessStart {
  std::string File;         // the program, executed as given (no search); also its argv[0]
  std::string CommandLine;  // a Windows command line; the words after its program word are the arguments
  std::string Folder;       // working folder; empty keeps ours
  StartAs As = StartAs::Caller;
  std::string OutputFile;   // when set: created or emptied (never through a link) as standard output
  // When set, this open file is what starts, whatever File names now (File stays argv[0]). A script
  // cannot start this way: its interpreter would need the descriptor, which no program inherits.
  const ProgramFile* Program = nullptr;
};

// Starts the program with a clean signal mask, default signal actions, our environment, our
// standard input, output and error, and no other descriptor. The handle, or 0 with
// LastProcessError() telling why.
ProcessHandle StartProcess(const ProcessStart& start);

// Why the last start on this thread failed.
std::string LastProcessError();

enum class WaitResult {
  Ended,    // the process has ended (every later wait says so too)
  Running,  // still running when the time was up
  Failed,   // not a handle of a started process (0, closed, or never issued)
};

// Waits up to timeoutMs milliseconds (negative: without limit) for the process to end.
WaitResult WaitForProcess(ProcessHandle process, int timeoutMs);

// Releases the handle. A process that still runs goes on; it is reaped when it ends. Handles that
// were never issued are left alone.
void CloseProcess(ProcessHandle process);

// The process id behind a handle; 0 when the handle is unknown.
int ProcessIdOf(ProcessHandle process);

// The owner of the active console session: the active user of seat0, else the owner of the active
// virtual terminal when that is not root. None when no one is logged in at the console.
std::optional<uint32_t> ConsoleUser();
// Tests fix the console user (none with nullopt) until the override is cleared.
void OverrideConsoleUser(std::optional<uint32_t> uid);
void ClearConsoleUserOverride();

// The command interpreter of captured commands, run as: interpreter -c command. Default "/bin/sh".
std::string CommandInterpreter();
void SetCommandInterpreter(std::string path);

// How long a captured command may run, in milliseconds (default 60000; below 1 stops it at once).
// When the time is up, the command's process group is killed and what it wrote so far is the result.
int CaptureTimeLimit();
void SetCaptureTimeLimit(int milliseconds);

// Runs `command` through the command interpreter in its own process group, in `folder` (empty:
// ours), standard input from the null device, standard error into a pipe and standard output into
// a file created exclusively from `captureFile` (CreateExclusiveFile). The result is the error
// output, each chunk read cut at its first NUL byte, followed by the content of the capture file;
// the file is deleted afterwards. Empty when the interpreter could not start (no file is left). What
// the command wrote comes as it wrote it, in the console's code page, which the system information
// reports beside it.
std::string RunCapturedCommand(std::string_view command, std::string_view folder, std::string_view captureFile);

}  // namespace qv::platform

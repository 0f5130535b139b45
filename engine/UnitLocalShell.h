// Signed command runs: a program runs only when a signed command definition of the signed folder
// allows it for the calling program, and the program file is the one the definition names by
// digest. A run that asks for output hands back a handle, with which its output is collected once
// the program has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"

namespace qv {

inline constexpr std::string_view kTempDataFolder = "($CommomProgramData)\\Quorvane\\Temp\\";

// The temporary data file of a run: Name is "Input" or "Output"; path macros expanded.
void TempDataFile(std::string_view Id, std::string_view Name, std::string& Path);

// A code can name a definition file only when it holds no control character and none of "*", "?",
// "\", "/" and ":", so it can neither widen the folder's listing nor leave the folder.
bool IsDefinitionCode(std::string_view Code);

// A run starts elevated only when its definition demands it, and only on Vista or later (8 and
// above); what the request asks changes nothing.
bool RunElevates(bool DefinitionAsks, uint8_t WindowsVersion);

// What a handle carries: the run's id, its process handle and the codec of its output (0: none).
struct TRunRecord {
  std::string Directory;
  int Process = 0;
  int OutputEncode = 0;
};

// The handle of a run: the text of its "ShellData" record in base64 with line breaks.
std::string EncodeRunHandle(const TRunRecord& Record);
// Reads a handle back; false when it is not base64, not a "ShellData" record, or names process 0.
bool DecodeRunHandle(std::string_view Handle, TRunRecord& Record);

// Test seam: where the ids of new runs come from (empty: a new identifier in GUID form each).
void SetRunIdSource(std::function<std::string()> Source);

// The handlers of "Kestshell" and "KestshellResponse".
bool RunSignedCommand(TXmlDoc& Request, TXmlDoc& Response);
bool CollectSignedCommand(TXmlDoc& Request, TXmlDoc& Response);

// Closes the process handles of the runs still handed out, and of the runs whose files wait for
// their program's end, and forgets them (the library's end): a handle is no use once the library
// that issued it has gone. The files of the runs whose program has ended go; those of programs
// still running stay for them.
void CloseIssuedRuns();

// Removes the files of runs that no engine answers for any more (none holds them marked in use)
// and that were last written more than an hour ago (by the platform's clock): what a process that
// ended or crashed while its programs ran left behind. For the library's start; gives how many
// files were removed.
int RemoveLeftRunFiles();

}  // namespace qv

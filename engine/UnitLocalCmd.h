// The engine's commands: the table of command words and their handlers. Each handler takes the
// request element and the "Response" element, fills the response and returns its outcome; a refused
// command answers false with an empty response. Handlers stay thin: the work is done by the unit of
// its concern.
#pragma once

#include <span>
#include <string_view>

#include "common/UnitXmlDoc.h"

namespace qv {

using TCommandHandler = bool (*)(TXmlDoc& Request, TXmlDoc& Response);

struct TCommand {
  std::string_view Word;
  TCommandHandler Handler;
};

// The dispatch table: "Log" first, then the words in the order of the engine's word list. A new
// command is its handler below and one row of the table.
std::span<const TCommand> LocalCommands();

bool LogCommand(TXmlDoc& Request, TXmlDoc& Response);
bool TrustCommand(TXmlDoc& Request, TXmlDoc& Response);
bool TrustMeCommand(TXmlDoc& Request, TXmlDoc& Response);
bool GetDataCommand(TXmlDoc& Request, TXmlDoc& Response);
bool GetInfoCommand(TXmlDoc& Request, TXmlDoc& Response);
bool KestshellCommand(TXmlDoc& Request, TXmlDoc& Response);
bool KestshellResponseCommand(TXmlDoc& Request, TXmlDoc& Response);
bool SignCommand(TXmlDoc& Request, TXmlDoc& Response);
bool PrepareUploadCommand(TXmlDoc& Request, TXmlDoc& Response);
// The response's "ID": a new identifier in GUID form (32 upper-case hexadecimal digits).
bool GenerateIDCommand(TXmlDoc& Request, TXmlDoc& Response);

}  // namespace qv

// The engine's command handlers, one per command word of the dispatch table (UnitLocalExports).
// Each takes the request element and the "Response" element, fills the response and returns its
// outcome; a refused command answers false with an empty response. Handlers stay thin: the work is
// done by the unit of its concern.
#pragma once

#include "common/UnitXmlDoc.h"

namespace qv {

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

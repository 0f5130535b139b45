// The engine's export unit over test commands, for a copy of the engine library whose answers are
// known: "Log" answers true with an empty response, "Trust" echoes its "FileName" child as the
// response's "Echo", every other command answers false.
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalExports.h"

namespace qv {

bool LogCommand(TXmlDoc&, TXmlDoc&) { return true; }

bool TrustCommand(TXmlDoc& Request, TXmlDoc& Response) {
  Response.GetNode("Echo")->SetValue(Request.GetNode("FileName")->Value());
  return true;
}

bool TrustMeCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool GetDataCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool GetInfoCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool KestshellCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool KestshellResponseCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool SignCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool PrepareUploadCommand(TXmlDoc&, TXmlDoc&) { return false; }
bool GenerateIDCommand(TXmlDoc&, TXmlDoc&) { return false; }

namespace {
struct TLibraryEnd {
  ~TLibraryEnd() { FinalizeExports(); }
};
}  // namespace

// The start and end of this copy: only the export unit.
void StartLibrary() {
  InitializeExports();
  static TLibraryEnd end;
}

}  // namespace qv

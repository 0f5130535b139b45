// The engine's export unit over test commands, for a copy of the engine library whose answers are
// known: "Log" answers true with an empty response, "Trust" echoes its "FileName" child as the
// response's "Echo", every other command answers false.
#include "common/UnitXmlDoc.h"
#include "engine/UnitLocalCmd.h"
#include "engine/UnitLocalExports.h"

namespace qv {

namespace {

bool AnswerTrue(TXmlDoc&, TXmlDoc&) { return true; }

bool EchoFileName(TXmlDoc& Request, TXmlDoc& Response) {
  Response.GetNode("Echo")->SetValue(Request.GetNode("FileName")->Value());
  return true;
}

constexpr TCommand kCommands[] = {{"Log", AnswerTrue}, {"Trust", EchoFileName}};

}  // namespace

std::span<const TCommand> LocalCommands() { return kCommands; }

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

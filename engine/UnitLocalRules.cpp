#include "engine/UnitLocalRules.h"

namespace qv {

// Until signed files are read, no file loads and none is accepted.
void ListFilePaths(std::string&, std::string_view, std::string_view) {}
std::string ListSignedFiles(std::string_view, std::string_view) { return {}; }
std::string GetContentType(TXmlDoc& Doc) { return Doc.GetNode(0)->GetPropValue("Value"); }
TXmlDoc* GetPayload(TXmlDoc& Doc) { return Doc.GetNode(1)->GetNode(0)->GetNode(0); }
bool LoadSignedFile(std::string_view, std::string_view, TXmlDoc&) { return false; }
bool VerifySignedFile(TXmlDoc&) { return false; }

}  // namespace qv

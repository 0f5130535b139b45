// The resource document reader on any bytes: no crash, no leak, and a document is only ever taken
// from what stands before the first end mark.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/UnitXmlDoc.h"
#include "engine/UnitResourceCenter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view bytes(reinterpret_cast<const char*>(Data), Size);
  qv::TXmlDoc doc;
  qv::LoadFromBytes(bytes, doc);
  const size_t end = bytes.find("\r\n.");
  if (end == std::string_view::npos) {
    if (!doc.Name().empty() || doc.NodeCount() != 0) std::abort();
    return 0;
  }
  // Whatever follows the mark changes nothing.
  qv::TXmlDoc again;
  qv::LoadFromBytes(std::string(bytes.substr(0, end + 3)) + "trailing", again);
  if (again.XML() != doc.XML()) std::abort();
  return 0;
}

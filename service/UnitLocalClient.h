// The service's engine client: one request through the engine library's three exports.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The engine library's exports, as the client calls them.
struct TLocalExports {
  int32_t (*SetBuffer)(const char* Data, int32_t Count);
  int32_t (*GetBuffer)(char* Dest, int32_t Start, int32_t Count);
  uint8_t (*Execute)();
};

// The exports of the engine library this program is linked against (bound when it is loaded).
const TLocalExports& LinkedLocalExports();

// Hands Request to the engine, executes it and reads the response back. True only when every step
// succeeded and Execute answered true; Response is assigned only then. One exchange at a time per
// process: the engine's buffer is shared.
bool LocalExecute(const std::string& Request, std::string& Response);
bool LocalExecute(const TLocalExports& Exports, const std::string& Request, std::string& Response);

}  // namespace qv

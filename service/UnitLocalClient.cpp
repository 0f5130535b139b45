#include "service/UnitLocalClient.h"

#include <exception>
#include <limits>
#include <vector>

// Imported from libqvLocal.so at load time.
extern "C" {
int32_t SetBuffer(const char* Data, int32_t Count);
int32_t GetBuffer(char* Dest, int32_t Start, int32_t Count);
uint8_t Execute();
}

namespace qv {

const TLocalExports& LinkedLocalExports() {
  static const TLocalExports exports{::SetBuffer, ::GetBuffer, ::Execute};
  return exports;
}

bool LocalExecute(const std::string& Request, std::string& Response) {
  return LocalExecute(LinkedLocalExports(), Request, Response);
}

bool LocalExecute(const TLocalExports& Exports, const std::string& Request, std::string& Response) {
  try {
    // The exchange counts in 32 bits.
    if (Request.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto n = static_cast<int32_t>(Request.size());
    Exports.SetBuffer(nullptr, 0);
    if (Exports.SetBuffer(Request.c_str(), n) != n) return false;
    // After a false result the buffer may still hold the request: it is never read as a response.
    if (!Exports.Execute()) return false;
    const int32_t m = Exports.GetBuffer(nullptr, 0, 0);
    if (m < 0) return false;
    std::vector<char> text(static_cast<size_t>(m) + 1, '\0');  // GetBuffer writes a NUL after the text
    if (Exports.GetBuffer(text.data(), 1, m) != m) return false;
    Response.assign(text.data(), static_cast<size_t>(m));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace qv

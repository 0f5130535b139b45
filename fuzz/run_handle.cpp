// Run handles come back from callers: base64 of a run record's text, or anything at all.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/UnitEncode.h"
#include "engine/UnitLocalShell.h"

namespace {

void Check(std::string_view handle) {
  qv::TRunRecord record;
  if (!qv::DecodeRunHandle(handle, record)) return;
  if (record.Process == 0 || record.OutputEncode < 0) __builtin_trap();
  // What a handle of ours carries (an id of letters and digits) writes and reads back the same.
  for (const char c : record.Directory)
    if (!std::isalnum(static_cast<unsigned char>(c))) return;
  qv::TRunRecord again;
  if (!qv::DecodeRunHandle(qv::EncodeRunHandle(record), again)) __builtin_trap();
  if (again.Directory != record.Directory || again.Process != record.Process ||
      again.OutputEncode != record.OutputEncode)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  Check(qv::EncodeString(bytes, qv::etBase64));
  return 0;
}

// Command lines and parameter texts: splitting never fails, and quoting what was split gives back
// the same arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/PlatformProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv::platform::SplitCommandLine(text);
  const auto args = qv::platform::SplitArguments(text);
  std::string line;
  for (const auto& arg : args) line += qv::platform::QuoteArgument(arg) + " ";
  if (qv::platform::SplitArguments(line) != args) __builtin_trap();
  const auto whole = qv::platform::SplitArguments(qv::platform::QuoteArgument(text));
  if (whole.size() != 1 || whole[0] != text) __builtin_trap();
  return 0;
}

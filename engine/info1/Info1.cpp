// Information library 1: Execute prepares the hardware text and answers its size; ReadBuffer copies
// it out.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/info1/HardwareInfo.h"

namespace {
std::string& Prepared() {
  static std::string text;
  return text;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t Execute(int32_t) {
  Prepared() = qv::info1::FormatHardware(qv::info1::ReadHardware("/"));
  return static_cast<int32_t>(Prepared().size());
}

extern "C" __attribute__((visibility("default"))) void ReadBuffer(char* Buffer, int32_t Size) {
  if (!Buffer || Size <= 0) return;
  std::memcpy(Buffer, Prepared().data(), std::min<size_t>(size_t(Size), Prepared().size()));
}

// The service's copy of the document reader and codecs.
#include "fuzz/ProgramsBuildFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::FuzzProgramsBuild(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

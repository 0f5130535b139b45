// A stand-in information library that misbehaves by the number the engine passes (its own):
// 3 Execute raises, 4 ReadBuffer raises, 5 answers a size past the cap, 6 answers -1, 7 answers
// "probe text" and counts its calls, 8 has no ReadBuffer (built without it).
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace {
int Calls = 0;
const char kText[] = "probe text";
}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t Execute(int32_t N) {
  ++Calls;
  switch (N) {
    case 3: throw std::runtime_error("no hardware");
    case 5: return (64 << 20) + 1;
    case 6: return -1;
    case 7: return Calls == 1 ? int32_t(sizeof kText - 1) : 0;  // a fresh load each call starts at 1
    default: return 12;
  }
}

#ifndef QV_PROBE_NO_READ
extern "C" __attribute__((visibility("default"))) void ReadBuffer(char* Buffer, int32_t Size) {
  if (Calls == 1 && Size == int32_t(sizeof kText - 1)) {
    std::memcpy(Buffer, kText, size_t(Size));
    return;
  }
  throw std::runtime_error("buffer gone");
}
#endif

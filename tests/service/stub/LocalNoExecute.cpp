// A copy of the engine library that lacks Execute: a program bound to it at load time must not start.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t SetBuffer(const char*, int32_t Count) { return Count; }
extern "C" __attribute__((visibility("default"))) int32_t GetBuffer(char*, int32_t, int32_t) { return 0; }

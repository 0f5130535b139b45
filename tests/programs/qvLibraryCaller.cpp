// Test program: a short-lived caller of the engine library. Loads LIBRARY, sends each REQUEST through
// SetBuffer, Execute and GetBuffer, and prints each response followed by a line "Execute: 1" or
// "Execute: 0". With "unload" it unloads the library before it exits; with "exit" it leaves the
// library loaded, so the library ends while the process exits.
//
//   qvLibraryCaller LIBRARY exit|unload REQUEST...
//
// Exit status: 0 once every request was sent, 2 when the library or an export is missing, 3 when a
// hand-over failed.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using TSetBuffer = int32_t (*)(const char*, int32_t);
using TGetBuffer = int32_t (*)(char*, int32_t, int32_t);
using TExecute = uint8_t (*)();

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[2];
  if (mode != "exit" && mode != "unload") return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "qvLibraryCaller: %s\n", dlerror());
    return 2;
  }
  auto setBuffer = reinterpret_cast<TSetBuffer>(dlsym(library, "SetBuffer"));
  auto getBuffer = reinterpret_cast<TGetBuffer>(dlsym(library, "GetBuffer"));
  auto execute = reinterpret_cast<TExecute>(dlsym(library, "Execute"));
  if (!setBuffer || !getBuffer || !execute) return 2;
  for (int i = 3; i < argc; ++i) {
    const auto length = static_cast<int32_t>(std::strlen(argv[i]));
    setBuffer(nullptr, 0);
    if (length > 0 && setBuffer(argv[i], length) != length) return 3;
    const bool ok = execute() != 0;
    const int32_t n = getBuffer(nullptr, 0, 0);
    std::vector<char> response(static_cast<size_t>(n > 0 ? n : 0) + 1);
    if (n > 0 && getBuffer(response.data(), 1, n) != n) return 3;
    std::fwrite(response.data(), 1, static_cast<size_t>(n > 0 ? n : 0), stdout);
    std::printf("Execute: %d\n", ok ? 1 : 0);
  }
  std::fflush(stdout);
  if (mode == "unload" && dlclose(library) != 0) return 2;
  return 0;
}

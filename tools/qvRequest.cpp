// Runs one request through the engine library, as a caller of its three exports does:
//   qvRequest [--library PATH] [REQUEST-FILE]
// The request comes from the file or standard input; the response text and the result of Execute go
// to standard output. Exit code: 0 when Execute returned true, 1 when false, 2 when the library or
// the request could not be loaded.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TExecute = uint8_t (*)();
using TGetBuffer = int32_t (*)(char*, int32_t, int32_t);
using TSetBuffer = int32_t (*)(const char*, int32_t);

int Fail(const std::string& message) {
  std::cerr << "qvRequest: " << message << "\n";
  return 2;
}

// The engine folder of the build this tool belongs to.
std::filesystem::path DefaultLibrary() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "libqvLocal.so";
  return self.parent_path().parent_path() / "engine" / "libqvLocal.so";
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path library = DefaultLibrary();
  std::string requestFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--library" && i + 1 < argc) {
      library = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      std::cout << "usage: qvRequest [--library PATH] [REQUEST-FILE]\n";
      return 0;
    } else if (requestFile.empty()) {
      requestFile = arg;
    } else {
      return Fail("unexpected argument " + arg);
    }
  }

  std::string request;
  if (requestFile.empty() || requestFile == "-") {
    request.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(requestFile, std::ios::binary);
    if (!in) return Fail("cannot read " + requestFile);
    request.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (request.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return Fail("request too long");

  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Fail(std::string("cannot load the engine library: ") + dlerror());
  const auto execute = reinterpret_cast<TExecute>(dlsym(handle, "Execute"));
  const auto getBuffer = reinterpret_cast<TGetBuffer>(dlsym(handle, "GetBuffer"));
  const auto setBuffer = reinterpret_cast<TSetBuffer>(dlsym(handle, "SetBuffer"));
  if (!execute || !getBuffer || !setBuffer) return Fail("the engine library lacks an export");

  const int32_t length = static_cast<int32_t>(request.size());
  setBuffer(nullptr, 0);
  if (length > 0 && setBuffer(request.c_str(), length) != length) return Fail("SetBuffer refused the request");
  const bool result = execute() != 0;
  const int32_t n = getBuffer(nullptr, 0, 0);
  std::vector<char> response(static_cast<size_t>(n > 0 ? n : 0) + 1);
  if (n > 0 && getBuffer(response.data(), 1, n) != n) return Fail("GetBuffer gave a short response");
  std::cout.write(response.data(), n > 0 ? n : 0);
  std::cout << "Execute: " << (result ? "true" : "false") << "\n";
  std::cout.flush();
  return result ? 0 : 1;
}

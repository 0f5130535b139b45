// Runs one request through the engine library, as a caller of its three exports does (see --help).
// It stands for any program that loads the library: it shares nothing with the engine but the
// exports, and keeps the C++ library's own allocator; of the platform it asks only what hands it no
// block (whether the drive root can be used, the version line).
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/qvLocal.h"
#include "platform/PlatformBuild.h"
#include "platform/PlatformPaths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: qvRequest [--library FILE] [REQUEST-FILE | -]\n"
    "Sends one request document through the engine library (SetBuffer, Execute, GetBuffer), then\n"
    "prints the response document and a last line \"Execute: true\" or \"Execute: false\".\n"
    "The request is read from REQUEST-FILE, or from standard input when that is \"-\" or not given;\n"
    "no prompt is shown, so on a terminal end the request with Ctrl-D.\n"
    "\n"
    "  --library FILE  the engine library to load (default: the one installed or built with this\n"
    "                  program)\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Exit status: 0 when Execute answered true; 1 when it answered false (an unknown, refused or\n"
    "failed command); 2 when the arguments are wrong or the library or the request cannot be loaded.\n";

constexpr int kFalse = 1;
constexpr int kOwnError = 2;

int Fail(const std::string& message) {
  std::cerr << "qvRequest: " << message << "\n";
  return kOwnError;
}

// The engine library of the tree this program belongs to: installed, beside it in the library
// folder; in a build, in the engine's build folder.
std::string DefaultLibrary() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (ec || self.empty()) return QV_BUILT_LIBRARY;
  for (const char* relative : {QV_INSTALLED_LIBRARY, QV_BUILT_LIBRARY}) {
    const std::string candidate = (self / relative).lexically_normal().string();
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return (self / QV_BUILT_LIBRARY).lexically_normal().string();
}

// The rest of a stream, read in large blocks: a request of a few megabytes costs a few reads, not
// a call per character. Expected is what the reader thinks is there (a file's size); a stream that
// holds more is still read to its end. nullopt on a read error.
std::optional<std::string> ReadAll(std::istream& in, size_t Expected) {
  std::string text(Expected + 1, '\0');  // the byte past the expected end sees the end of the stream
  size_t got = 0;
  while (in) {
    if (got == text.size()) text.resize(2 * text.size());
    in.read(text.data() + got, static_cast<std::streamsize>(text.size() - got));
    got += static_cast<size_t>(in.gcount());
  }
  if (in.bad()) return std::nullopt;
  text.resize(got);
  return text;
}

// The whole of a regular file; nullopt when it cannot be read.
std::optional<std::string> ReadRequestFile(const std::string& name) {
  std::error_code ec;
  if (!fs::is_regular_file(name, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(name, ec);
  std::ifstream in(name, std::ios::binary);
  if (!in.is_open()) return std::nullopt;
  return ReadAll(in, ec ? 0 : static_cast<size_t>(size));
}

// Copies the response out a block at a time, so a large one is never held whole a second time.
// A copy ends at a NUL in the response: from there on it reads as zero bytes, as a copy of the
// whole into a cleared buffer would.
bool WriteResponse(decltype(GetBuffer)* getBuffer) {
  constexpr int32_t kBlock = 64 << 10;
  const int32_t n = getBuffer(nullptr, 0, 0);
  std::vector<char> block(static_cast<size_t>(std::clamp(n, 0, kBlock)) + 1);  // the NUL after the text
  bool ended = false;
  for (int64_t start = 1; start <= n; start += kBlock) {  // 64 bits: the last step may pass 2^31
    const auto count = static_cast<int32_t>(std::min<int64_t>(kBlock, n - start + 1));
    if (!ended && getBuffer(block.data(), static_cast<int32_t>(start), count) != count) return false;
    const size_t copied = ended ? 0 : strnlen(block.data(), static_cast<size_t>(count));
    if (copied < static_cast<size_t>(count)) {
      std::memset(block.data() + copied, 0, static_cast<size_t>(count) - copied);
      ended = true;
    }
    std::cout.write(block.data(), count);
  }
  return true;
}

template <class TEntry>
TEntry* Entry(void* library, const char* name) {
  return reinterpret_cast<TEntry*>(dlsym(library, name));
}

}  // namespace

int main(int argc, char** argv) {
  // A relative QV_ROOT would put drive C: wherever the caller stands: nothing runs with it.
  if (qv::platform::ReportUnusableDriveRoot("qvRequest")) return 2;
  std::string library;
  std::optional<std::string> requestFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--version") {
      std::cout.flush();
      qv::platform::PrintProgramVersion("qvRequest", QV_VERSION);
      return 0;
    }
    if (arg == "--library") {
      if (i + 1 == argc) return Fail("--library needs a file (see --help)");
      library = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Fail("unknown option " + arg + " (see --help)");
    } else if (requestFile) {
      return Fail("unexpected argument " + arg + " (see --help)");
    } else {
      requestFile = arg;
    }
  }
  if (library.empty()) library = DefaultLibrary();

  std::string request;
  if (!requestFile || *requestFile == "-") {
    std::ios::sync_with_stdio(false);  // a large request is read in blocks, not a character at a time
    std::optional<std::string> text = ReadAll(std::cin, 64 << 10);
    if (!text) return Fail("cannot read standard input");
    request = std::move(*text);
  } else if (std::optional<std::string> text = ReadRequestFile(*requestFile)) {
    request = std::move(*text);
  } else {
    return Fail("cannot read " + *requestFile);
  }
  if (request.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return Fail("request too long");

  // Local binding keeps the library's symbols from taking the place of this program's own.
  void* const handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Fail(std::string("cannot load the engine library: ") + dlerror());
  auto* const setBuffer = Entry<decltype(SetBuffer)>(handle, "SetBuffer");
  auto* const execute = Entry<decltype(Execute)>(handle, "Execute");
  auto* const getBuffer = Entry<decltype(GetBuffer)>(handle, "GetBuffer");
  if (!execute || !getBuffer || !setBuffer) return Fail("not an engine library (an export is missing): " + library);

  const auto length = static_cast<int32_t>(request.size());
  setBuffer(nullptr, 0);
  if (length > 0 && setBuffer(request.c_str(), length) != length) return Fail("SetBuffer refused the request");
  const bool result = execute() != 0;
  if (!WriteResponse(getBuffer)) return Fail("GetBuffer gave a short response");
  std::cout << "Execute: " << (result ? "true" : "false") << "\n";
  std::cout.flush();
  if (!std::cout) return Fail("cannot write the response");
  if (result) return 0;
  std::cerr << "qvRequest: Execute answered false: the command is unknown, refused or failed\n";
  return kFalse;
}

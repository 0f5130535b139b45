// Test program for signed command runs: writes to the file of its "/OUTPUT:" argument the number of
// its arguments, every argument (each field ends in a NUL byte), then "+" and the content of the
// file of its "/INPUT:" argument, or "-" when it has none. The files are Windows paths on drive C:,
// which stands for the folder QV_ROOT. With QV_SHELL_WAIT set it waits (up to 20 s) until that file
// of this machine exists before it reads and writes. Without "/OUTPUT:" it writes to the file of
// this machine that QV_SHELL_RECORD names, when set.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

std::string HostPath(const std::string& windows) {
  const char* root = std::getenv("QV_ROOT");
  if (!root || windows.size() < 3 || windows.compare(0, 3, "C:\\") != 0) return windows;
  std::string host = std::string(root) + "/" + windows.substr(3);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

std::string Switch(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind(name, 0) == 0) return arg.substr(name.size());
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* wait = std::getenv("QV_SHELL_WAIT"))
    for (int i = 0; i < 2000 && access(wait, F_OK) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string output = Switch(argc, argv, "/OUTPUT:");
  const char* record = std::getenv("QV_SHELL_RECORD");
  if (output.empty() && !record) return 1;
  std::string out = std::to_string(argc - 1) + '\0';
  for (int i = 1; i < argc; ++i) out += std::string(argv[i]) + '\0';
  const std::string input = Switch(argc, argv, "/INPUT:");
  if (input.empty()) {
    out += '-';
  } else {
    std::ifstream in(HostPath(input), std::ios::binary);
    out += '+';
    out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string file = output.empty() ? std::string(record) : HostPath(output);
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(out.data(), static_cast<std::streamsize>(out.size()));
  return 0;
}

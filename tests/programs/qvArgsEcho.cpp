// Test program: writes what it was started with to the file named by QV_ECHO_FILE, as fields that
// each end in a NUL byte: argv[0], the working folder, the real user id, the open descriptors
// (blank-separated), the blocked and the ignored signal masks (hexadecimal, from /proc), then every
// argument. QV_ECHO_STDOUT is written to standard output, QV_ECHO_SLEEP_MS delays the exit.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/programs/OpenDescriptors.h"

namespace {

std::string StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) {
      const size_t start = line.find_first_not_of(" \t", name.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fds = qvtest::OpenDescriptors();
  if (const char* file = std::getenv("QV_ECHO_FILE")) {
    char cwd[4096] = {};
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
    std::string out;
    for (const std::string& field : {std::string(argv[0]), std::string(cwd), std::to_string(getuid()), fds,
                                     StatusField("SigBlk"), StatusField("SigIgn")})
      out += field + '\0';
    for (int i = 1; i < argc; ++i) out += std::string(argv[i]) + '\0';
    std::ofstream(file, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
  }
  if (const char* text = std::getenv("QV_ECHO_STDOUT")) std::fputs(text, stdout);
  std::fflush(stdout);
  if (const char* ms = std::getenv("QV_ECHO_SLEEP_MS"))
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
  return 0;
}

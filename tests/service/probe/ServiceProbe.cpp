// Linked like the service program: the engine library is bound when the program is loaded. Prints
// "init" from a static constructor and the round trip's result from main.
#include <cstdio>
#include <string>

#include "service/UnitLocalClient.h"

namespace {
struct TStartMark {
  TStartMark() { std::fputs("init\n", stdout); }
} StartMark;
}  // namespace

int main() {
  std::string response = "unchanged";
  const bool ok = qv::LocalExecute("<NoSuchCommand/>", response);
  std::printf("executed %d %s\n", ok ? 1 : 0, response.c_str());
  return 0;
}

/*
 * Builds the --version line from a program name and version, adds a note when the build was
 * compiled with QV_TEST_SEAMS, and prints the line to standard output.
 */
#include "platform/PlatformBuild.h"

#include <cstdio>

namespace qv::platform {

bool HoldsTestSeams() {
#if QV_TEST_SEAMS
  return true;
#else
  return false;
#endif
}

std::string ProgramVersionText(std::string_view program, std::string_view version) {
  std::string text(program);
  text += ' ';
  text += version;
  if (HoldsTestSeams()) text += " (a build for tests: it reads QV_FIXED_TIME and QV_FIXED_TZ_BIAS from the environment)";
  text += '\n';
  return text;
}

void PrintProgramVersion(std::string_view program, std::string_view version) {
  std::fputs(ProgramVersionText(program, version).c_str(), stdout);
}

}  // namespace qv::platform

// What a build of the platform holds, as the programs' --version tells it.
#pragma once

#include <string>
#include <string_view>

namespace qv::platform {

// True in a build for tests (the CMake option QV_TEST_SEAMS): its platform reads the test seams of
// the environment (QV_FIXED_TIME, QV_FIXED_TZ_BIAS) for the programs the tests start.
bool HoldsTestSeams();

// The line a program's --version prints, with its end of line: "<program> <version>", and in a
// build for tests a note that says so, so an installed test build cannot pass for the product.
std::string ProgramVersionText(std::string_view program, std::string_view version);

// Writes that line to standard output: for a caller that takes no block of the platform's.
void PrintProgramVersion(std::string_view program, std::string_view version);

}  // namespace qv::platform

// What the engine's tests expect of its responses.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "tests/support/QvTest.h"

namespace qvtest {

inline const std::string kEmptyResponse = "<Response/>\r\n";

// The whole response of GenerateID: one new identifier in GUID form (a POSIX extended expression).
inline constexpr const char* kIdResponse = "<Response>\r\n\t<ID>[0-9A-F]{32}</ID>\r\n</Response>\r\n";

inline bool MatchesPattern(const std::string& Text, const std::string& Pattern) {
  return testing::Matches(testing::MatchesRegex(Pattern))(Text);
}

}  // namespace qvtest

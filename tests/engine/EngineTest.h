// What the engine's tests expect of its responses.
#pragma once

#include <gmock/gmock.h>

#include <string>
#include <string_view>

#include "platform/PlatformHex.h"
#include "tests/support/QvTest.h"

namespace qvtest {

inline const std::string kEmptyResponse = "<Response/>\r\n";

// The whole response of GenerateID: one new identifier in GUID form (a POSIX extended expression).
inline constexpr const char* kIdResponse = "<Response>\r\n\t<ID>[0-9A-F]{32}</ID>\r\n</Response>\r\n";

inline bool MatchesPattern(const std::string& Text, const std::string& Pattern) {
  return testing::Matches(testing::MatchesRegex(Pattern))(Text);
}

// The bytes of a hexadecimal text that a test wrote itself.
inline std::string Unhex(std::string_view Hex) {
  std::string out;
  EXPECT_TRUE(qv::hex::Decode(Hex, out)) << Hex.substr(0, 40);
  return out;
}

}  // namespace qvtest

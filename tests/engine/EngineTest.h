// What the engine's tests expect of its responses.
#pragma once

#include <gmock/gmock.h>

#include <string>

#include "tests/support/QvTest.h"

namespace qvtest {

inline const std::string kEmptyResponse = "<Response/>\r\n";

// The whole response of GenerateID: one new identifier in GUID form (a POSIX extended expression).
inline constexpr const char* kIdResponse = "<Response>\r\n\t<ID>[0-9A-F]{32}</ID>\r\n</Response>\r\n";

// Whether python3 has the cryptography package with IDEA, which the enrolment tool needs. IDEA must
// really run: Debian's own package is built without it.
inline bool PythonHasIdea() {
  static const bool has =
      RunShell("python3 -c 'from cryptography.hazmat.decrepit.ciphers.algorithms import IDEA; "
               "from cryptography.hazmat.primitives.ciphers import Cipher, modes; "
               "Cipher(IDEA(bytes(16)), modes.CBC(bytes(8))).encryptor()' 2>/dev/null")
          .exitCode == 0;
  return has;
}

inline bool MatchesPattern(const std::string& Text, const std::string& Pattern) {
  return testing::Matches(testing::MatchesRegex(Pattern))(Text);
}

}  // namespace qvtest

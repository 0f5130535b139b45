// What the engine's tests expect of its responses.
#pragma once

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "engine/UnitLocalLibrary.h"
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

// The engine's log takes what the platform refuses to use, as while the library is loaded: the
// library's own step, started for the test's life and ended after it.
class TRefusalsToLog {
public:
  TRefusalsToLog() {
    if (const qv::TLibraryStep* step = Step()) step->Start();
  }
  ~TRefusalsToLog() {
    if (const qv::TLibraryStep* step = Step()) step->End();
  }
  TRefusalsToLog(const TRefusalsToLog&) = delete;
  TRefusalsToLog& operator=(const TRefusalsToLog&) = delete;

private:
  static const qv::TLibraryStep* Step() {
    for (const qv::TLibraryStep& step : qv::LibrarySteps())
      if (std::string_view(step.Unit) == "LocalLog") return &step;
    ADD_FAILURE() << "no LocalLog step";
    return nullptr;
  }
};

// The lines of every file of a folder (the engine's day logs), '' when it is missing.
inline std::string TextOfFiles(const std::filesystem::path& Folder) {
  std::string text;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder, ec))
    if (e.is_regular_file()) text += ReadFileBytes(e.path());
  return text;
}

}  // namespace qvtest

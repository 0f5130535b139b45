// The clock's setting file: which server, which port, how long to wait.
#include "clock/UnitClockSettings.h"

#include <gtest/gtest.h>

#include "tests/support/QvTest.h"

namespace {

// One case of the settings file: the bytes written as qvClock.XML under the test's root (none when
// file is null), then the host, port and wait that loading must give back.
struct SettingsRow {
  const char* name;
  const char* file;  // nullptr: no file
  const char* host;
  int port;
  int timeoutMs;
};

// The defaults pool.ntp.org, 123 and 3000 come back for each field left out, for an empty server,
// and for a port or wait that is outside its range or not a number. The rows fix the edges: a port
// of 65536 and waits of 0, -5 and 60001 are refused, while 60000 is kept. A broken file gives the
// defaults for all three fields.
const SettingsRow kRows[] = {
    {"missing_file_gives_the_defaults", nullptr, "pool.ntp.org", 123, 3000},
    {"all_given", "<Config Server=\"127.0.0.1\" Port=\"12345\" TimeoutMs=\"500\"/>", "127.0.0.1", 12345, 500},
    {"only_the_server", "<Config Server=\"::1\"/>", "::1", 123, 3000},
    {"attribute_names_ignore_case", "<Config server=\"a.example\" PORT=\"1\"/>", "a.example", 1, 3000},
    {"out_of_range_values_give_the_defaults", "<Config Server=\"\" Port=\"65536\" TimeoutMs=\"0\"/>", "pool.ntp.org",
     123, 3000},
    {"no_numbers", "<Config Port=\"x\" TimeoutMs=\"-5\"/>", "pool.ntp.org", 123, 3000},
    {"longest_wait", "<Config TimeoutMs=\"60000\"/>", "pool.ntp.org", 123, 60000},
    {"too_long_a_wait", "<Config TimeoutMs=\"60001\"/>", "pool.ntp.org", 123, 3000},
    {"broken_file", "<Config Server=\"x", "pool.ntp.org", 123, 3000},
};

class ClockSettings : public testing::TestWithParam<SettingsRow> {};

TEST_P(ClockSettings, Read) {
  qvtest::TempDir root;
  // The test gives a drive path to the loader, but writes the file under this temporary root, so
  // every row with a file relies on that path resolving under QV_ROOT.
  qvtest::ScopedEnv env("QV_ROOT", root.str());
  if (GetParam().file) qvtest::WriteFileBytes(root.path() / "qvClock.XML", GetParam().file);
  const qv::TSntpServer server = qv::LoadClockSettings("C:\\qvClock.XML");
  EXPECT_EQ(server.Host, GetParam().host);
  EXPECT_EQ(server.Port, GetParam().port);
  EXPECT_EQ(server.TimeoutMs, GetParam().timeoutMs);
}

INSTANTIATE_TEST_SUITE_P(Rows, ClockSettings, testing::ValuesIn(kRows), qvtest::RowName{});

}  // namespace

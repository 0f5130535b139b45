// The time packet's arithmetic and checks, and the exchange over a real socket with a responder
// written in Python (never the machine's clock: only replies are made).
#include "clock/UnitSntp.h"

#include <gtest/gtest.h>

#include "platform/PlatformClock.h"
#include "platform/PlatformUdp.h"
#include "tests/clock/ClockFakes.h"
#include "tests/support/QvTest.h"

namespace {

// NTP seconds are 32 bits, so they wrap. Seconds with the top bit set are read as the era from
// 1900, and seconds with it clear as the era from 2036. The seconds field 0 gives 2085978496000
// ms, and 0xFFFFFFFF gives one second less. 0x80000000 is the earliest moment the rule allows, in
// 1968.
TEST(SntpTime, EraRuleReadsSecondsWithTheTopBitClearAsFrom2036) {
  EXPECT_EQ(qv::NtpToUnixMs(0), 2085978496000) << "2036-02-07 06:28:16 UTC";
  EXPECT_EQ(qv::NtpToUnixMs(uint64_t{0xFFFFFFFF} << 32), 2085978495000);
  EXPECT_EQ(qv::NtpToUnixMs(uint64_t{2208988800} << 32), 0) << "1970";
  EXPECT_EQ(qv::NtpToUnixMs(uint64_t{0x80000000} << 32), -2208988800000 + int64_t{0x80000000} * 1000) << "1968";
  // The round trip must hold on both sides of the era boundary, at 2085978496000 ms and one
  // millisecond either side. It must also hold at a moment well inside the second era.
  for (int64_t ms : {int64_t{0}, int64_t{1709622489010}, int64_t{2085978495999}, int64_t{2085978496000},
                     int64_t{2085978496001}, int64_t{4000000000000}}) {
    EXPECT_EQ(qv::NtpToUnixMs(qv::UnixMsToNtp(ms)), ms) << ms;
  }
  EXPECT_EQ(qv::UnixMsToNtp(2085978496000), 0u) << "the new era starts again at 0";
  // The low 32 bits hold the fraction of a second in units of 2^-32, so 500 ms is half of 2^32.
  EXPECT_EQ(qv::UnixMsToNtp(500) & 0xFFFFFFFFu, 0x80000000u) << "half a second";
}

TEST(SntpTime, OffsetAndDelayAreTakenApart) {
  qv::TSntpReply reply;
  // Sent at 1000, the server 5000 ahead received at 1010 + 5000 and answered 20 later, back at 1040.
  reply.Receive = qv::UnixMsToNtp(6010);
  reply.Transmit = qv::UnixMsToNtp(6030);
  // The expected 6040 is the arrival time 1040 plus the offset ((6010-1000)+(6030-1040))/2 = 5000.
  // The 20 ms the server held the request drops out, leaving a delay of (1040-1000)-(6030-6010) =
  // 20.
  EXPECT_EQ(qv::ServerTimeAtArrival(reply, 1000, 1040), 6040);
}

TEST(SntpReply, ReadsTheFixedHeadAndRefusesFewerBytes) {
  std::string packet(48, '\0');
  packet[0] = static_cast<char>(0xDC);  // leap 3, version 3, mode 4
  packet[1] = 7;
  // Originate, receive and transmit are 8-byte fields at bytes 24, 32 and 40. The last one ends at
  // byte 48, so any reply shorter than 48 bytes cannot be read.
  qvtest::PutU64(packet, 24, 0x0102030405060708);
  qvtest::PutU64(packet, 32, 0x1112131415161718);
  qvtest::PutU64(packet, 40, 0x2122232425262728);
  const auto reply = qv::ParseSntpReply(packet);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Leap, 3);
  EXPECT_EQ(reply->Version, 3);
  EXPECT_EQ(reply->Mode, 4);
  EXPECT_EQ(reply->Stratum, 7);
  EXPECT_EQ(reply->Originate, 0x0102030405060708u);
  EXPECT_EQ(reply->Receive, 0x1112131415161718u);
  EXPECT_EQ(reply->Transmit, 0x2122232425262728u);
  for (size_t n : {0, 1, 40, 47}) EXPECT_FALSE(qv::ParseSntpReply(packet.substr(0, n))) << n;

  qv::TSntpReply checked;
  // The first byte 0xDC carries leap 3, which is refused even though the originate matches. Then
  // 0x24 (leap 0, version 4, mode 4) passes, and an originate one off is refused. A 47-byte reply
  // is refused before any originate is checked.
  EXPECT_EQ(qv::CheckSntpReply(packet, 0x0102030405060708, checked), qv::TSntpVerdict::Unsynchronised);
  packet[0] = 0x24;
  EXPECT_EQ(qv::CheckSntpReply(packet, 0x0102030405060708, checked), qv::TSntpVerdict::Valid);
  EXPECT_EQ(qv::CheckSntpReply(packet, 0x0102030405060709, checked), qv::TSntpVerdict::WrongOriginate);
  EXPECT_EQ(qv::CheckSntpReply(packet.substr(0, 47), 0, checked), qv::TSntpVerdict::Short);
}

// A UDP responder on loopback: "echo" answers as a server would (originate = our transmit), "short"
// sends 47 bytes, "silent" never answers, "other_port" answers from a socket the client never asked.
class SntpResponder {
public:
  // The script binds a free loopback port, prints it, and waits up to 10 s for one datagram. It
  // copies bytes 40 to 48 of the request, the client's transmit time, into the originate slot. Its
  // receive and transmit stamps are both its own clock plus 30 s.
  explicit SntpResponder(const std::string& mode) {
    const std::string script = R"PY(
import socket, struct, sys, time
mode = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
s.settimeout(10)
data, peer = s.recvfrom(1024)
now = time.time() + 2208988800 + 30
stamp = struct.pack("!II", int(now), int((now % 1) * 2**32))
reply = bytes([0x24, 2, 0, 0]) + bytes(20) + data[40:48] + stamp + stamp
if mode == "echo": s.sendto(reply, peer)
if mode == "short": s.sendto(reply[:47], peer)
if mode == "other_port":
    o = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); o.bind(("127.0.0.1", 0)); o.sendto(reply, peer)
time.sleep(0.5)
)PY";
    qvtest::WriteFileBytes(dir_.path() / "responder.py", script);
    // The port is read from the responder's first line; the pipe stays open until it ends.
    pipe_ = popen(
        ("timeout 15 python3 " + qvtest::ShellQuote((dir_.path() / "responder.py").string()) + " " + mode).c_str(),
        "r");
    char line[32] = {};
    // port_ stays 0 when the pipe did not open or no line came, and the test asserts against that.
    if (pipe_ && fgets(line, sizeof line, pipe_)) port_ = static_cast<uint16_t>(std::atoi(line));
  }
  ~SntpResponder() {
    // pclose waits for the script to end, and `timeout 15` bounds that wait if the script hangs.
    if (pipe_) pclose(pipe_);
  }
  uint16_t port() const { return port_; }

private:
  qvtest::TempDir dir_;
  FILE* pipe_ = nullptr;
  uint16_t port_ = 0;
};

// The machine's clocks, read only: a setting is recorded, never made.
class MachineReadings final : public qv::TSystemClock {
public:
  int64_t UtcNowMs() override { return qv::platform::UtcNowMs(); }
  int64_t MonotonicUs() override { return qv::platform::MonotonicUs(); }
  // Setting the clock is always refused here, so a query can read the machine's clock but never
  // change it.
  bool SetUtcMs(int64_t) override { return false; }
  uint32_t RandomBits() override { return 0x12345; }
};

struct UdpRow {
  const char* name;
  const char* mode;
  bool answered;
};
const UdpRow kUdpRows[] = {{"echo", "echo", true},
                           {"short", "short", false},
                           {"silent", "silent", false},
                           {"reply_from_another_port_is_not_taken", "other_port", false}};
class SntpOverUdp : public testing::TestWithParam<UdpRow> {};

TEST_P(SntpOverUdp, OneExchangeWithALoopbackResponder) {
  SntpResponder responder(GetParam().mode);
  ASSERT_NE(responder.port(), 0);
  MachineReadings clock;
  const int64_t started = qv::platform::MonotonicUs();
  // The wait is 400 ms for every row.
  const auto answer = qv::QuerySntp(qv::UdpTransport(), clock, {"127.0.0.1", responder.port(), 400});
  const int64_t tookMs = (qv::platform::MonotonicUs() - started) / 1000;
  EXPECT_EQ(answer.has_value(), GetParam().answered);
  EXPECT_LT(tookMs, 2000) << "the wait is bounded";
  // Only the silent and other-port rows must have waited out the 400 ms. The margin of 10 ms
  // allows for timer granularity.
  if (!GetParam().answered && std::string(GetParam().mode) != "short") {
    EXPECT_GE(tookMs, 390) << "nothing taken but the peer's own reply";
  }
  if (answer) {
    // The responder's stamps run 30 s ahead of this machine, so the answer should land near now +
    // 30000 ms, within 2 s.
    EXPECT_NEAR(static_cast<double>(answer->ServerUtcMs), static_cast<double>(qv::platform::UtcNowMs() + 30000), 2000);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SntpOverUdp, testing::ValuesIn(kUdpRows), qvtest::RowName{});

TEST(SntpErrors, NoHostRaises) {
  qvtest::FakeClock clock;
  // An empty host throws rather than giving an empty answer.
  EXPECT_THROW(qv::QuerySntp(qv::UdpTransport(), clock, {"", 123, 100}), qv::ESntpError);
}

}  // namespace

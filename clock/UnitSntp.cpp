/*
 * QuerySntp builds a client request whose transmit stamp is the local time with its low bits
 * randomised, and exchanges it through a TSntpTransport. CheckSntpReply must accept the reply,
 * including an exact echo of that stamp, and then the server's time at arrival is worked out from
 * the four timestamps. An unresolvable name or a failed send throws ESntpError, while silence or
 * any rejected reply gives no answer. UdpTransport and MachineClock return shared instances backed
 * by platform calls.
 */
#include "clock/UnitSntp.h"

#include "common/UnitByteCursor.h"
#include "platform/PlatformCapabilities.h"
#include "platform/PlatformClock.h"
#include "platform/PlatformRandom.h"
#include "platform/PlatformUdp.h"

namespace qv {
namespace {

// Seconds from 1900-01-01 (NTP's epoch) to 1970-01-01.
constexpr int64_t kNtpToUnixSeconds = 2208988800;
// One NTP era: 2^32 seconds, the range of the 32-bit seconds field.
constexpr int64_t kEra = int64_t{1} << 32;
// The low bits of our transmit time that are random (about a quarter of a millisecond).
constexpr uint64_t kRandomMask = (1u << 20) - 1;

// Rounds toward negative infinity. For FloorDiv(-1500, 1000), -1500/1000 is -1 with remainder
// -500, and the signs differ, so the result is -2.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Writes Value as eight big-endian bytes at Out[At] to Out[At+7]. Out must already reach that far.
void PutBigEndian(std::string& Out, size_t At, uint64_t Value) {
  for (int i = 7; i >= 0; --i) {
    Out[At + static_cast<size_t>(i)] = static_cast<char>(Value & 0xFF);
    Value >>= 8;
  }
}

}  // namespace

// Times before the epoch work because seconds are floored. For -1 ms, seconds is -1 and ms is 999,
// so the fraction is 999·2^32/1000 = 4290672328. Seconds are kept modulo 2^32.
uint64_t UnixMsToNtp(int64_t UnixMs) {
  const int64_t seconds = FloorDiv(UnixMs, 1000);
  const int64_t ms = UnixMs - seconds * 1000;
  const uint64_t ntpSeconds = static_cast<uint64_t>(seconds + kNtpToUnixSeconds) & 0xFFFFFFFFu;
  const uint64_t fraction = (static_cast<uint64_t>(ms) << 32) / 1000;
  return ntpSeconds << 32 | fraction;
}

// A seconds field with its top bit set is read as era 0 (1968–2036), and any other as era 1
// (2036–2104). Adding 2^31 before the shift rounds the fraction to the nearest millisecond, so
// 0x80000000 gives 500.
int64_t NtpToUnixMs(uint64_t Ntp) {
  const int64_t seconds = static_cast<int64_t>(Ntp >> 32);
  const uint64_t fraction = Ntp & 0xFFFFFFFFu;
  const int64_t unixSeconds = (seconds & 0x80000000) ? seconds - kNtpToUnixSeconds : seconds + kEra - kNtpToUnixSeconds;
  return unixSeconds * 1000 + static_cast<int64_t>((fraction * 1000 + (uint64_t{1} << 31)) >> 32);
}

std::string MakeSntpRequest(uint64_t TransmitTime) {
  std::string packet(kSntpPacketSize, '\0');
  packet[0] = 0x23;  // leap 0, version 4, mode 3 (client)
  PutBigEndian(packet, 40, TransmitTime);
  return packet;
}

// Takes the first 48 bytes (1+1+2+12 header bytes, then four 8-byte stamps) and ignores any bytes
// after them. Fewer bytes give nullopt. The reference stamp is read only to move past it.
std::optional<TSntpReply> ParseSntpReply(std::string_view Bytes) {
  TByteCursor cursor(Bytes);
  TSntpReply reply;
  uint8_t head = 0;
  uint64_t reference = 0;
  if (!cursor.TakeByte(head) || !cursor.TakeByte(reply.Stratum) || !cursor.Skip(2)  // poll, precision
      || !cursor.Skip(12)                                                           // delay, dispersion, id
      || !cursor.TakeBigEndian(8, reference) || !cursor.TakeBigEndian(8, reply.Originate) ||
      !cursor.TakeBigEndian(8, reply.Receive) || !cursor.TakeBigEndian(8, reply.Transmit)) {
    return std::nullopt;
  }
  reply.Leap = head >> 6;
  reply.Version = (head >> 3) & 7;
  reply.Mode = head & 7;
  return reply;
}

// The checks run in this order and the first that fails decides the verdict. Reply is filled for
// every verdict except Short.
TSntpVerdict CheckSntpReply(std::string_view Bytes, uint64_t RequestTransmit, TSntpReply& Reply) {
  const std::optional<TSntpReply> parsed = ParseSntpReply(Bytes);
  if (!parsed) return TSntpVerdict::Short;
  Reply = *parsed;
  if (Reply.Mode != 4) return TSntpVerdict::NotServer;
  if (Reply.Leap == 3) return TSntpVerdict::Unsynchronised;
  if (Reply.Stratum == 0) return TSntpVerdict::KissOfDeath;
  if (Reply.Stratum > 15) return TSntpVerdict::BadStratum;
  if (Reply.Originate != RequestTransmit) return TSntpVerdict::WrongOriginate;
  if (Reply.Transmit == 0) return TSntpVerdict::NoTime;
  return TSntpVerdict::Valid;
}

// Adds half the sum of both one-way differences to t4. For t1=1000, t2=1600, t3=1610, t4=1020, the
// sum is 600+590 = 1190, half is 595, and the result is 1615.
int64_t ServerTimeAtArrival(const TSntpReply& Reply, int64_t T1UnixMs, int64_t T4UnixMs) {
  const int64_t t2 = NtpToUnixMs(Reply.Receive);
  const int64_t t3 = NtpToUnixMs(Reply.Transmit);
  return T4UnixMs + FloorDiv((t2 - T1UnixMs) + (t3 - T4UnixMs), 2);
}

std::optional<TSntpAnswer> QuerySntp(TSntpTransport& Transport, TSystemClock& Clock, const TSntpServer& Server) {
  const int64_t t1 = Clock.UtcNowMs();
  // The random low bits must come back unchanged in the reply's originate field, so a reply to any
  // other request fails WrongOriginate.
  const uint64_t transmit = (UnixMsToNtp(t1) & ~kRandomMask) | (Clock.RandomBits() & kRandomMask);
  std::string reply;
  int64_t arrivedUs = 0;
  switch (Transport.Exchange(Server, MakeSntpRequest(transmit), reply, arrivedUs)) {
    case TSntpTransport::TOutcome::NoAddress:
      throw ESntpError("the time server's name does not resolve: " + Server.Host);
    case TSntpTransport::TOutcome::NotSent: throw ESntpError("the time request could not be sent to " + Server.Host);
    case TSntpTransport::TOutcome::NoAnswer: return std::nullopt;
    case TSntpTransport::TOutcome::Answered: break;
  }
  TSntpReply parsed;
  if (CheckSntpReply(reply, transmit, parsed) != TSntpVerdict::Valid) return std::nullopt;
  // The moment of arrival on our clock, from the monotonic clock, so the wait since does not count.
  const int64_t t4 = Clock.UtcNowMs() - (Clock.MonotonicUs() - arrivedUs) / 1000;
  return TSntpAnswer{ServerTimeAtArrival(parsed, t1, t4), arrivedUs};
}

namespace {

// Maps the platform outcomes one to one. NotSent, and any value outside the listed cases, leaves
// the switch and returns NotSent.
class TUdpTransport final : public TSntpTransport {
public:
  TOutcome Exchange(const TSntpServer& Server, std::string_view Request, std::string& Reply,
                    int64_t& ArrivedUs) override {
    platform::UdpReply reply;
    switch (platform::UdpExchange(Server.Host, Server.Port, Request, Server.TimeoutMs, reply)) {
      case platform::UdpOutcome::Answered:
        Reply = std::move(reply.bytes);
        ArrivedUs = reply.receivedMonotonicUs;
        return TOutcome::Answered;
      case platform::UdpOutcome::NoAnswer: return TOutcome::NoAnswer;
      case platform::UdpOutcome::NoAddress: return TOutcome::NoAddress;
      case platform::UdpOutcome::NotSent: break;
    }
    return TOutcome::NotSent;
  }
};

class TMachineClock final : public TSystemClock {
public:
  int64_t UtcNowMs() override { return platform::UtcNowMs(); }
  int64_t MonotonicUs() override { return platform::MonotonicUs(); }
  bool SetUtcMs(int64_t UtcMs) override { return platform::SetSystemClockWithRight(UtcMs); }
  uint32_t RandomBits() override {
    uint32_t bits = 0;
    platform::RandomBytes(&bits, sizeof bits);
    return bits;
  }
};

}  // namespace

// A function-local static: built on the first call and shared by every later call.
TSntpTransport& UdpTransport() {
  static TUdpTransport transport;
  return transport;
}

TSystemClock& MachineClock() {
  static TMachineClock clock;
  return clock;
}

}  // namespace qv

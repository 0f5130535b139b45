// The time query: one SNTP request and its reply (RFC 4330, client mode), validated before anything
// is taken from it. Times are milliseconds of UTC since 1970-01-01.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv {

inline constexpr size_t kSntpPacketSize = 48;

// NTP's 32.32 fixed-point seconds since 1900 for a UTC moment, and back. Seconds with the top bit
// clear are read as the era that starts in 2036, so the conversion holds until 2104.
uint64_t UnixMsToNtp(int64_t UnixMs);
int64_t NtpToUnixMs(uint64_t Ntp);

// A client request: version 4, mode 3, the transmit time T1 and nothing else.
std::string MakeSntpRequest(uint64_t TransmitTime);

struct TSntpReply {
  uint8_t Leap = 0, Version = 0, Mode = 0, Stratum = 0;
  uint64_t Originate = 0, Receive = 0, Transmit = 0;
};

// Reads the fixed 48-byte head of a reply (longer replies carry extensions, which are ignored);
// nullopt for fewer bytes.
std::optional<TSntpReply> ParseSntpReply(std::string_view Bytes);

// Why a reply is refused; Valid when it may set a clock.
enum class TSntpVerdict { Valid, Short, NotServer, Unsynchronised, KissOfDeath, BadStratum, WrongOriginate, NoTime };
// Checks the reply against the request's transmit time: server mode, leap indicator not 3, stratum 1
// to 15 (0 is a kiss-o'-death), the originate our transmit time, a transmit time that is not 0.
TSntpVerdict CheckSntpReply(std::string_view Bytes, uint64_t RequestTransmit, TSntpReply& Reply);

// The server's time at the moment the reply arrived: T4 + ((T2 - T1) + (T3 - T4)) / 2.
int64_t ServerTimeAtArrival(const TSntpReply& Reply, int64_t T1UnixMs, int64_t T4UnixMs);

// The request could not be sent at all (the host does not resolve, no socket).
class ESntpError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct TSntpServer {
  std::string Host;
  uint16_t Port = 123;
  int TimeoutMs = 3000;
};

// What went and came over the network; tests stand in for it.
class TSntpTransport {
public:
  enum class TOutcome { Answered, NoAnswer, NoAddress, NotSent };
  virtual ~TSntpTransport() = default;
  // One request, at most one reply; ArrivedUs on the monotonic clock.
  virtual TOutcome Exchange(const TSntpServer& Server, std::string_view Request, std::string& Reply,
                            int64_t& ArrivedUs) = 0;
};

// The clock of this machine as the query sees it; tests stand in for it.
class TSystemClock {
public:
  virtual ~TSystemClock() = default;
  virtual int64_t UtcNowMs() = 0;
  virtual int64_t MonotonicUs() = 0;
  // Sets the system clock; false when refused.
  virtual bool SetUtcMs(int64_t UtcMs) = 0;
  // The low bits of a transmit time, so a reply must echo what it cannot guess.
  virtual uint32_t RandomBits() = 0;
};

// A validated answer: the server's time when it arrived, and when that was on the monotonic clock.
struct TSntpAnswer {
  int64_t ServerUtcMs = 0;
  int64_t ArrivedUs = 0;
};

// One exchange: an answer, or nullopt when none came in time or the reply was refused. Raises
// ESntpError when the request could not be sent.
std::optional<TSntpAnswer> QuerySntp(TSntpTransport& Transport, TSystemClock& Clock, const TSntpServer& Server);

// The real network and the real clock (through the platform layer, the right to set the clock raised
// only for the call).
TSntpTransport& UdpTransport();
TSystemClock& MachineClock();

}  // namespace qv

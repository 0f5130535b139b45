// A clock and a network that the clock's tests control: the clock is never the machine's, and
// replies are made from the request the way a server would, then spoiled as a test asks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "clock/UnitSntp.h"

namespace qvtest {

class FakeClock final : public qv::TSystemClock {
public:
  int64_t utcMs = 0;
  int64_t monotonicUs = 5'000'000'000;
  bool allowSet = true;
  std::vector<int64_t> sets;

  int64_t UtcNowMs() override { return utcMs; }
  int64_t MonotonicUs() override { return monotonicUs; }
  bool SetUtcMs(int64_t UtcMs) override {
    sets.push_back(UtcMs);
    return allowSet;
  }
  uint32_t RandomBits() override { return 0x5A5A5u; }
};

// Answers as a server whose clock is `offsetMs` ahead of the fake clock; `arrivedAgoMs` pass between
// the reply's arrival and the exchange's return. `spoil` changes the reply bytes before they are handed back.
class FakeTransport final : public qv::TSntpTransport {
public:
  explicit FakeTransport(FakeClock& Clock) : clock_(Clock) {}
  TOutcome outcome = TOutcome::Answered;
  int64_t offsetMs = 0;
  int64_t arrivedAgoMs = 0;
  std::function<void(std::string&)> spoil;
  std::vector<std::string> requests;

  TOutcome Exchange(const qv::TSntpServer&, std::string_view Request, std::string& Reply, int64_t& ArrivedUs) override;

private:
  FakeClock& clock_;
};

// Waits (at most about `tenths` tenths of a second) until the shell condition holds.
bool WaitUntil(const std::string& Condition, int Tenths = 100);

// Writes a big-endian 64-bit value into a packet.
void PutU64(std::string& Packet, size_t At, uint64_t Value);
uint64_t GetU64(std::string_view Packet, size_t At);

}  // namespace qvtest

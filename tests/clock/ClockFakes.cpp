#include "tests/clock/ClockFakes.h"

#include "tests/support/QvTest.h"

namespace qvtest {

bool WaitUntil(const std::string& Condition, int Tenths) {
  return RunShell("for i in $(seq " + std::to_string(Tenths) + "); do if " + Condition +
                  "; then exit 0; fi; sleep 0.1; done; exit 1")
             .exitCode == 0;
}

void PutU64(std::string& Packet, size_t At, uint64_t Value) {
  for (int i = 7; i >= 0; --i) {
    Packet[At + static_cast<size_t>(i)] = static_cast<char>(Value & 0xFF);
    Value >>= 8;
  }
}

uint64_t GetU64(std::string_view Packet, size_t At) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(Packet[At + i]);
  return v;
}

FakeTransport::TOutcome FakeTransport::Exchange(const qv::TSntpServer&, std::string_view Request, std::string& Reply,
                                                int64_t& ArrivedUs) {
  requests.emplace_back(Request);
  if (outcome != TOutcome::Answered) return outcome;
  // The reply comes back at once, stamped with our clock plus the offset; then `arrivedAgoMs` pass
  // before the caller reads the clock again.
  const int64_t server = clock_.utcMs + offsetMs;
  std::string packet(48, '\0');
  packet[0] = 0x24;  // leap 0, version 4, mode 4
  packet[1] = 2;     // stratum
  PutU64(packet, 24, GetU64(Request, 40));
  PutU64(packet, 32, qv::UnixMsToNtp(server));
  PutU64(packet, 40, qv::UnixMsToNtp(server));
  if (spoil) spoil(packet);
  Reply = packet;
  ArrivedUs = clock_.monotonicUs;
  clock_.utcMs += arrivedAgoMs;
  clock_.monotonicUs += arrivedAgoMs * 1000;
  return TOutcome::Answered;
}

}  // namespace qvtest

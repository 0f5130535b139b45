// Time server replies come from the network: any datagram that reaches the clock's socket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock/UnitSntp.h"

namespace {

// Hands the fuzzer's bytes back as the reply to whatever was asked.
class ReplayTransport final : public qv::TSntpTransport {
public:
  explicit ReplayTransport(std::string_view Bytes) : bytes_(Bytes) {}
  TOutcome Exchange(const qv::TSntpServer&, std::string_view, std::string& Reply, int64_t& ArrivedUs) override {
    Reply.assign(bytes_);
    ArrivedUs = 1000;
    return TOutcome::Answered;
  }

private:
  std::string_view bytes_;
};

// A clock that never is the machine's; its transmit time is the one the reply echoes when it echoes.
class StillClock final : public qv::TSystemClock {
public:
  explicit StillClock(uint64_t Originate) : originate_(Originate) {}
  int64_t UtcNowMs() override { return qv::NtpToUnixMs(originate_ & ~uint64_t{0xFFFFF}); }
  int64_t MonotonicUs() override { return 2000; }
  bool SetUtcMs(int64_t) override { __builtin_trap(); }
  uint32_t RandomBits() override { return static_cast<uint32_t>(originate_ & 0xFFFFF); }

private:
  uint64_t originate_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qv::TSntpReply reply;
  const qv::TSntpVerdict verdict = qv::CheckSntpReply(bytes, 0, reply);
  if ((size < qv::kSntpPacketSize) != (verdict == qv::TSntpVerdict::Short)) __builtin_trap();

  // Through the query as the program runs it, with our transmit time the reply's originate, so the
  // checks after the originate are reached too.
  uint64_t originate = 0;
  if (const auto parsed = qv::ParseSntpReply(bytes)) originate = parsed->Originate;
  ReplayTransport transport(bytes);
  StillClock clock(originate);
  const auto answer = qv::QuerySntp(transport, clock, {"127.0.0.1", 123, 1});
  qv::TSntpReply checked;
  const uint64_t sent = (qv::UnixMsToNtp(clock.UtcNowMs()) & ~uint64_t{0xFFFFF}) | (originate & 0xFFFFF);
  const bool valid = qv::CheckSntpReply(bytes, sent, checked) == qv::TSntpVerdict::Valid;
  if (answer.has_value() != valid) __builtin_trap();
  return 0;
}

// One request and one reply over UDP, for the time query. The socket is connected to the address
// asked, so the kernel drops datagrams from anyone else; the wait for the reply is bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

enum class UdpOutcome {
  Answered,   // `reply` holds the first datagram that came back
  NoAnswer,   // nothing came within the wait, or the peer refused (an ICMP error)
  NoAddress,  // the host name did not resolve to an IPv4 or IPv6 address
  NotSent,    // no socket, or the request could not be sent
};

struct UdpReply {
  std::string bytes;
  int64_t receivedMonotonicUs = 0;  // MonotonicUs() right after the datagram was taken
};

// Sends `request` to host:port (a name or a numeric address) and waits at most timeoutMs for one
// datagram (a longer one than maxReply bytes is cut to maxReply).
UdpOutcome UdpExchange(const std::string& host, uint16_t port, std::string_view request, int timeoutMs, UdpReply& reply,
                       size_t maxReply = 1024);

// Microseconds of a clock that never jumps (not the time of day).
int64_t MonotonicUs();

}  // namespace qv::platform

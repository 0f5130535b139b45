/*
 * Resolves a host and port, sends one UDP request and waits up to a timeout for one reply, timed
 * on the monotonic clock. Resolved addresses are tried in order until a socket connects. The
 * request goes only to that address, and only a datagram from that peer is read back. Socket
 * closes its descriptor and AddrInfoFree frees the lookup list on every return path.
 */
#include "platform/PlatformUdp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace qv::platform {
namespace {

struct AddrInfoFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class Socket {
public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

private:
  int fd_;
};

}  // namespace

int64_t MonotonicUs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds fold into microseconds: tv_sec 2 and tv_nsec 500999 give 2000000 + 500
  // = 2000500.
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

UdpOutcome UdpExchange(const std::string& host, uint16_t port, std::string_view request, int timeoutMs, UdpReply& reply,
                       size_t maxReply) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // An empty host returns NoAddress without a lookup, as does a lookup that fails or finds
  // nothing.
  if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return UdpOutcome::NoAddress;
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // The first address we can connect to is the one asked; its reply alone is accepted.
  for (const addrinfo* at = list.get(); at; at = at->ai_next) {
    // SOCK_CLOEXEC keeps the descriptor out of programs started by this process.
    Socket sock(socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
    // An address whose socket cannot be made or connected is skipped, and its descriptor is closed
    // when sock leaves scope.
    if (sock.fd() < 0 || connect(sock.fd(), at->ai_addr, at->ai_addrlen) != 0) continue;
    ssize_t sent;
    do {
      sent = send(sock.fd(), request.data(), request.size(), 0);
    } while (sent < 0 && errno == EINTR);
    // A failed or short send ends the exchange with NotSent; later addresses are not tried.
    if (sent != static_cast<ssize_t>(request.size())) return UdpOutcome::NotSent;

    // A negative timeout counts as zero, so the first pass finds no time left and returns
    // NoAnswer.
    const int64_t deadline = MonotonicUs() + int64_t{timeoutMs < 0 ? 0 : timeoutMs} * 1000;
    std::string buffer(maxReply, '\0');
    for (;;) {
      const int64_t left = deadline - MonotonicUs();
      if (left <= 0) return UdpOutcome::NoAnswer;
      pollfd wait{sock.fd(), POLLIN, 0};
      // The remaining microseconds round up to whole milliseconds: 1500 µs left waits 2 ms, not 1,
      // and 1 µs left waits 1 ms rather than not at all.
      const int ready = poll(&wait, 1, static_cast<int>((left + 999) / 1000));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return UdpOutcome::NoAnswer;
      // MSG_TRUNC makes recv report the datagram's full length even when it exceeds the buffer, so
      // got can be larger than maxReply.
      const ssize_t got = recv(sock.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return UdpOutcome::NoAnswer;  // refused: an ICMP error for the connected peer
      }
      reply.receivedMonotonicUs = MonotonicUs();
      // A 600-byte datagram with maxReply 512 gives got 600 and keeps the first 512 bytes.
      buffer.resize(std::min(static_cast<size_t>(got), maxReply));
      reply.bytes = std::move(buffer);
      return UdpOutcome::Answered;
    }
  }
  // Reached only when no resolved address could be opened and connected.
  return UdpOutcome::NotSent;
}

}  // namespace qv::platform

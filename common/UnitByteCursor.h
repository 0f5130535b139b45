// A read-only view over outside bytes that every parser of such input takes its pieces from. Each
// take returns false and leaves the cursor where it was when the bytes are not there; none reads past
// the end. The cursor owns nothing: the bytes must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

class TByteCursor {
public:
  TByteCursor() = default;
  explicit TByteCursor(std::string_view Bytes) : Rest_(Bytes) {}

  size_t Size() const { return Rest_.size(); }
  bool Empty() const { return Rest_.empty(); }
  std::string_view Rest() const { return Rest_; }
  bool StartsWith(std::string_view Prefix) const { return Rest_.starts_with(Prefix); }

  // The next byte without taking it.
  bool Peek(uint8_t& B) const {
    if (Rest_.empty()) return false;
    B = static_cast<uint8_t>(Rest_.front());
    return true;
  }
  bool TakeByte(uint8_t& B) {
    if (!Peek(B)) return false;
    Rest_.remove_prefix(1);
    return true;
  }
  // N bytes as a view into the input.
  bool Take(size_t N, std::string_view& Out) {
    if (Rest_.size() < N) return false;
    Out = Rest_.substr(0, N);
    Rest_.remove_prefix(N);
    return true;
  }
  // A sub-cursor over the next N bytes, which this cursor passes.
  bool TakeCursor(size_t N, TByteCursor& Out) {
    std::string_view bytes;
    if (!Take(N, bytes)) return false;
    Out = TByteCursor(bytes);
    return true;
  }
  bool Skip(size_t N) {
    if (Rest_.size() < N) return false;
    Rest_.remove_prefix(N);
    return true;
  }
  // Unsigned big-endian integers of N bytes (1 to 8).
  bool TakeBigEndian(size_t N, uint64_t& Out) {
    if (N == 0 || N > 8 || Rest_.size() < N) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < N; ++i) v = v << 8 | static_cast<uint8_t>(Rest_[i]);
    Rest_.remove_prefix(N);
    Out = v;
    return true;
  }
  bool TakeU16(uint16_t& Out) {
    uint64_t v;
    if (!TakeBigEndian(2, v)) return false;
    Out = static_cast<uint16_t>(v);
    return true;
  }
  bool TakeU32(uint32_t& Out) {
    uint64_t v;
    if (!TakeBigEndian(4, v)) return false;
    Out = static_cast<uint32_t>(v);
    return true;
  }
  // Unsigned little-endian 32-bit integer (the chunk lengths of the compressed forms).
  bool TakeU32LE(uint32_t& Out) {
    if (Rest_.size() < 4) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(Rest_[i])) << (8 * i);
    Rest_.remove_prefix(4);
    Out = v;
    return true;
  }

private:
  std::string_view Rest_;
};

}  // namespace qv

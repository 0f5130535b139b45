// Random bytes from the operating system, for identifiers that must be unique everywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qv::platform {

// Fills `size` bytes; false only when the system has no random source at all.
bool RandomBytes(void* out, size_t size);

// A new random GUID (version 4) in the order of its text form ("{00112233-4455-6677-8899-AABBCCDDEEFF}"
// has the bytes 00 11 ... FF). False when RandomBytes fails.
bool NewGuid(std::array<uint8_t, 16>& guid);

// A uniform random number below `bound` (which must be at least 1). False when RandomBytes fails.
bool RandomBelow(uint32_t bound, uint32_t& value);

}  // namespace qv::platform

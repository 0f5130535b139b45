// Which deliverable this copy of the common units is compiled for. Each deliverable compiles the
// same sources with its own profile; the few rules that differ read these constants.
#pragma once

namespace qv::profile {

#if defined(QV_PROFILE_CLOCK)
inline constexpr bool kEngine = false;
inline constexpr bool kService = false;
inline constexpr bool kClock = true;
#elif defined(QV_PROFILE_SERVICE)
inline constexpr bool kEngine = false;
inline constexpr bool kService = true;
inline constexpr bool kClock = false;
#else
inline constexpr bool kEngine = true;
inline constexpr bool kService = false;
inline constexpr bool kClock = false;
#endif

// The service and the clock link the smaller codec set (no compression, ASN.1 or plug-in forms).
inline constexpr bool kFullCodecs = kEngine;
// The clock keeps the first of several parsed or renamed children of a name in the name index.
inline constexpr bool kReindexOnParseAndRename = !kClock;

}  // namespace qv::profile

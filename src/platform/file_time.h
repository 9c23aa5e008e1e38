// Windows' FILETIME (100-nanosecond steps since 1601, in two 32-bit halves)
// as seconds since 1970, the clock certificates are judged by. Pure and
// portable, so that it is tested natively as well as under wine.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr std::int64_t FILE_TIME_STEPS_PER_SECOND = 10'000'000;
inline constexpr std::int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

inline std::int64_t seconds_since_1970(std::uint32_t high, std::uint32_t low) {
  const std::uint64_t steps = (static_cast<std::uint64_t>(high) << 32) | low;
  return static_cast<std::int64_t>(steps / FILE_TIME_STEPS_PER_SECOND) - SECONDS_1601_TO_1970;
}

}  // namespace platform

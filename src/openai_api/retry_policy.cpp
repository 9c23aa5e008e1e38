#include "openai_api/retry_policy.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "openai_api/service_error.h"

namespace openai_api {

namespace {

std::optional<std::string> header(const HttpResponse& response, const std::string& name) {
  const auto it = response.headers.find(name);
  if (it == response.headers.end()) return std::nullopt;
  return it->second;
}

std::optional<double> parse_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The wait the service asked for, in milliseconds, if it named one.
std::optional<double> requested_wait_ms(const HttpResponse& response, std::time_t now) {
  if (auto ms = header(response, "retry-after-ms")) {
    if (auto value = parse_number(*ms)) return *value;
  }
  const auto after = header(response, "retry-after");
  if (!after) return std::nullopt;
  if (auto seconds = parse_number(*after)) return *seconds * 1000.0;
  const std::time_t date = curl_getdate(after->c_str(), nullptr);
  if (date < 0) return std::nullopt;
  return std::difftime(date, now) * 1000.0;
}

}  // namespace

bool should_retry(const HttpResponse& response) {
  // A reply past the limit, or one that breaks HTTP's rules, comes back the same.
  if (response.failure() == Failure::kTooLarge || response.failure() == Failure::kMalformed)
    return false;
  // The name leads to the same address again; asking again only asks DNS.
  if (response.failure() == Failure::kOutsideOwnNetworks) return false;
  if (!response.arrived()) return true;
  // No credit left stays so until someone pays; waiting cannot help.
  if (response.status == 429 && read_service_error(response.body).names(INSUFFICIENT_QUOTA))
    return false;
  if (auto forced = header(response, "x-should-retry")) {
    if (*forced == "true") return true;
    if (*forced == "false") return false;
  }
  const long s = response.status;
  return s == 408 || s == 409 || s == 429 || s >= 500;
}

long retry_delay_ms(const HttpResponse& response, int retries_done, double jitter,
                    std::time_t now) {
  if (auto wait = requested_wait_ms(response, now);
      wait && *wait >= 0 && *wait <= MAX_RETRY_AFTER_MS)
    return static_cast<long>(*wait);
  const int doublings = std::clamp(retries_done, 0, 30);
  // 64 bits: `long` is 32 on Windows, where 500 << 30 would overflow.
  const std::int64_t doubled = std::int64_t{INITIAL_RETRY_DELAY_MS} << doublings;
  const auto backoff = static_cast<double>(std::min<std::int64_t>(doubled, MAX_RETRY_DELAY_MS));
  return static_cast<long>(backoff * (1.0 - 0.25 * std::clamp(jitter, 0.0, 1.0)));
}

}  // namespace openai_api

// When a failed chat request is tried again and after how long: connection
// failures, time-outs and the statuses 408, 409, 429 and 5xx are retried up to
// MAX_RETRIES times, with exponential back-off unless the service names a wait.
// An account out of credit, a reply past the size limit and one that breaks
// HTTP's rules are not retried.
#pragma once

#include <ctime>

#include "openai_api/http_session.h"

namespace openai_api {

inline constexpr int MAX_RETRIES = 2;
inline constexpr long INITIAL_RETRY_DELAY_MS = 500;
inline constexpr long MAX_RETRY_DELAY_MS = 8000;
inline constexpr long MAX_RETRY_AFTER_MS = 60000;

// Whether the outcome of an attempt (not a success) is worth another try.
// An `x-should-retry: true|false` header overrides the status.
bool should_retry(const HttpResponse& response);

// The wait before the retry that follows `retries_done` earlier retries.
// `jitter` in [0, 1) shortens the back-off by up to a quarter; `now` is the
// clock against which an HTTP-date Retry-After is read.
long retry_delay_ms(const HttpResponse& response, int retries_done, double jitter, std::time_t now);

}  // namespace openai_api

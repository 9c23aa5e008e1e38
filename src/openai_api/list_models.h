// The list-models request, used only to learn whether the service accepts a
// key: its status code is all that is read.
#pragma once

#include <string>

namespace openai_api {

inline constexpr long LIST_MODELS_TIMEOUT_MS = 5'000;

// The status of GET {base}/models with the key, within 5 seconds for the
// whole request; 0 when no answer arrived (no connection, time-out, TLS
// failure). Throws only platform::Interrupted.
long list_models_status(const std::string& api_key);

}  // namespace openai_api

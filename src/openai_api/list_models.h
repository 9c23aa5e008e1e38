// The list-models request, used only to learn whether the service accepts a
// key: its status code is all that is read, and its body is dropped as it
// arrives.
#pragma once

#include <string>

#include "openai_api/http_session.h"

namespace openai_api {

inline constexpr long LIST_MODELS_TIMEOUT_MS = 5'000;

// GET {base}/models with the key, within 5 seconds for the whole request.
// The response tells the status, or how the request failed (no connection,
// time-out, proxy, certificate). Throws only platform::Interrupted (and
// SettingError for an unusable service address).
HttpResponse list_models(const std::string& api_key);

}  // namespace openai_api

// The list-models request: whether the service accepts a key (its status
// code alone decides), and which models it offers that key (the reply's
// data[].id, with each model's announced shutdown date), read within a
// bounded size so that a huge list costs no more than MAX_MODEL_LIST_BYTES.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "openai_api/http_session.h"

namespace openai_api {

inline constexpr long LIST_MODELS_TIMEOUT_MS = 5'000;
// A real list has about a hundred entries (12 KiB); a key with thousands of
// fine-tuned models some hundreds of KiB. Past this the list goes unread,
// and the key's verdict still stands.
inline constexpr size_t MAX_MODEL_LIST_BYTES = 4 * 1024 * 1024;

struct ListedModel {
  std::string id;
  // "YYYY-MM-DD" (a date-time's date part); "" when absent, null or in no
  // form the program reads, which announces nothing.
  std::string shutdown_date;
};

struct ModelList {
  bool read = false;  // false: no list could be read from the reply
  std::vector<ListedModel> models;
};

// GET {base}/models with the key, within 5 seconds for the whole request.
// The response tells the status, or how the request failed (no connection,
// time-out, proxy, certificate); its body holds at most MAX_MODEL_LIST_BYTES
// (body_too_large when more came). Throws only platform::Interrupted (and
// SettingError for an unusable service address).
HttpResponse list_models(const std::string& api_key);

// The models of a list-models reply, in its order: {"data":[{"id":…,
// "shutdown_date":…},…]}. Entries without a string id are passed over; a
// body that is not such a list gives read == false. A shutdown date is a
// "YYYY-MM-DD" string, or an RFC 3339 date-time read by its date part.
ModelList read_model_list(std::string_view body);

// Whether the answer accepts the key: its status alone, 200, once its
// headers came whole within the time limit, whatever then became of its
// body (cut short, broken, still arriving at the limit: the list is unread).
bool accepts_key(const HttpResponse& response);

// The list of a 200 response; nothing read for any other, or a cut body.
ModelList model_list_of(const HttpResponse& response);

// Whether `list` names `id` and its shutdown date, if any, is later than
// `today` ("YYYY-MM-DD", UTC): a model is gone on its shutdown date. The
// first entry of an id decides.
bool offers(const ModelList& list, std::string_view id, std::string_view today);

// The entries of `list` that it offers on `today`, in its order, each id
// once (as `offers` judges it), in O(n log n) for n entries, so that a list
// of the largest size costs milliseconds, not a scan per entry.
ModelList offered_on(ModelList list, std::string_view today);

// Today's date in UTC as "YYYY-MM-DD", the form of shutdown dates.
std::string today_utc();

}  // namespace openai_api

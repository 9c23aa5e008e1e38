/*
 * Asks the service for its models and works out which of them can be used on a given day.
 * list_models sends the request; accepts_key and model_list_of then judge the same response
 * separately, so a key can be accepted although its list is unread. read_model_list streams the
 * body through ListedModels, which collects one entry at a time. offers and offered_on apply one
 * rule to the result: the first entry of an id decides, and its date is compared as text with a
 * day in the form today_utc gives.
 */
#include "openai_api/list_models.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <span>

#include "openai_api/endpoint.h"
#include "openai_api/json_walk.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

constexpr long STATUS_OK = 200;
constexpr std::string_view DATE_FORM = "NNNN-NN-NN";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// "YYYY-MM-DD", alone or as the date part of an RFC 3339 date-time
// ("2026-10-23T00:00:00Z"); "" for anything else. Dates in this one form
// compare as text.
std::string announced_date(std::string_view text) {
  if (text.size() < DATE_FORM.size()) return {};
  for (size_t i = 0; i < DATE_FORM.size(); ++i)
    if (DATE_FORM[i] == 'N' ? !is_digit(text[i]) : text[i] != DATE_FORM[i]) return {};
  // A tenth character may be followed only by the T of a date-time: "2026-10-231" gives "".
  if (text.size() > DATE_FORM.size() && text[DATE_FORM.size()] != 'T' &&
      text[DATE_FORM.size()] != 't')
    return {};
  return std::string(text.substr(0, DATE_FORM.size()));
}

bool offered_by(const ListedModel& model, std::string_view today) {
  // With a shutdown date of 2026-10-23 the model is offered on 2026-10-22 but not on 2026-10-23.
  // Text order equals date order because both sides have fixed width and leading zeros.
  return model.shutdown_date.empty() || model.shutdown_date > today;
}

// Follows data[i].id and data[i].shutdown_date (a key given twice counts
// with its last value, as in a parsed tree).
class ListedModels : public JsonVisitor {
 public:
  // data / i / field
  static constexpr size_t DEPTH = 3;

  void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) override {
    if (path.empty()) {
      root_is_object_ = kind == JsonKind::kObject;
    } else if (path.size() == 1 && is_key(path[0], "data")) {
      data_is_array_ = kind == JsonKind::kArray;
      // A second "data" key starts the list afresh, so entries of the first do not mix with it.
      list_.models.clear();
    } else if (in_data(path) && path.size() == 2) {
      // Without this reset, an entry lacking a field would inherit it from the entry before.
      entry_ = {};
    } else if (in_data(path) && path.size() == 3 && !path[2].in_array) {
      // A later id that is not a string clears an earlier one, and on_end then drops the entry.
      if (path[2].key == "id") entry_.id = kind == JsonKind::kString ? *text : std::string();
      if (path[2].key == "shutdown_date")
        entry_.shutdown_date = kind == JsonKind::kString ? announced_date(*text) : std::string();
    }
  }

  // An entry is stored only when its object closes, since id and shutdown_date may come in either
  // order. DEPTH has to exceed 2 for this call to come, as walk_json sends no on_end for a
  // container it does not enter.
  void on_end(std::span<const JsonStep> path) override {
    if (path.size() == 2 && in_data(path) && !entry_.id.empty())
      list_.models.push_back(std::move(entry_));
  }

  ModelList result() {
    // {"data":[]} counts as read with no models, while {"data":null} counts as unread. The list is
    // moved out, so call this once, after the walk.
    list_.read = root_is_object_ && data_is_array_;
    if (!list_.read) list_.models.clear();
    return std::move(list_);
  }

 private:
  // The path must have at least one step, because path[0] is looked at before the size is tested.
  bool in_data(std::span<const JsonStep> path) const {
    return data_is_array_ && is_key(path[0], "data") && path.size() > 1 && path[1].in_array;
  }

  bool root_is_object_ = false;
  bool data_is_array_ = false;
  ListedModel entry_;
  ModelList list_;
};

}  // namespace

HttpResponse list_models(const std::string& api_key) {
  HttpRequest request;
  const ServiceAddress address = service_address();
  request.url = address.base_url + "/models";
  request.tls_host = address.host;
  // A plain http address is reached directly, so that the own-networks check sees the server's
  // address and not a proxy's.
  request.no_proxy = address.plain_http;
  request.own_networks_only = address.plain_http;
  request.bearer_token = api_key;
  request.total_timeout_ms = LIST_MODELS_TIMEOUT_MS;
  request.max_body_bytes = MAX_MODEL_LIST_BYTES;
  request.drop_past_limit = true;  // a list too long to read still answers for the key
  return perform(request);
}

ModelList read_model_list(std::string_view body) {
  ListedModels models;
  // The parser rejects text that is not UTF-8, so the body goes through valid_utf8 first. When the
  // walk fails, entries already collected are discarded.
  if (!walk_json(text::valid_utf8(body), models, ListedModels::DEPTH)) return {};
  return models.result();
}

bool accepts_key(const HttpResponse& response) {
  return response.status == STATUS_OK;
}

ModelList model_list_of(const HttpResponse& response) {
  if (!response.arrived() || response.status != STATUS_OK || response.body_too_large) return {};
  return read_model_list(response.body);
}

bool offers(const ModelList& list, std::string_view id, std::string_view today) {
  for (const ListedModel& model : list.models)
    if (model.id == id) return offered_by(model, today);
  return false;
}

ModelList offered_on(ModelList list, std::string_view today) {
  // Entries sorted by id, ties in list order: the first of each run decides.
  std::vector<size_t> order(list.models.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Ids b, a, b give the order 1, 0, 2: equal ids become neighbours, and stability keeps position
  // 0 ahead of 2, so the later b is dropped. If the first b is past its date, no b is kept.
  std::stable_sort(order.begin(), order.end(),
                   [&list](size_t a, size_t b) { return list.models[a].id < list.models[b].id; });
  std::vector<bool> kept(list.models.size(), false);
  for (size_t i = 0; i < order.size(); ++i) {
    const bool first_of_id = i == 0 || list.models[order[i]].id != list.models[order[i - 1]].id;
    kept[order[i]] = first_of_id && offered_by(list.models[order[i]], today);
  }
  ModelList offered{list.read, {}};
  // Entries are moved only now, because the comparisons above still needed their ids.
  for (size_t i = 0; i < list.models.size(); ++i)
    if (kept[i]) offered.models.push_back(std::move(list.models[i]));
  return offered;
}

std::string today_utc() {
  const std::chrono::year_month_day day{
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  // The zero padding is what makes the result comparable as text with shutdown dates.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

}  // namespace openai_api

/*
 * Extracts the service's own explanation from an error reply and carries it in an exception.
 * read_service_error walks the body with ErrorFields, which gathers the strings directly under
 * "error", and then cleans the message through service_message_line. A body of another shape gives
 * empty fields instead of an exception, so callers can pass whatever arrived.
 */
#include "openai_api/service_error.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "openai_api/json_walk.h"
#include "text/display.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

constexpr size_t MAX_SERVICE_MESSAGE_BYTES = 300;

// Cuts at the first line break of any kind (U+2028 included) or the size
// limit, never inside a UTF-8 sequence.
std::string one_short_line(std::string_view text) {
  const std::vector<std::string> lines = text::split_lines(text);
  const std::string first = lines.empty() ? std::string() : lines.front();
  return std::string(text::cut_at_character(first, MAX_SERVICE_MESSAGE_BYTES));
}

// Follows the body's values to error.message, error.type, error.param and error.code
// (strings; a key given twice counts with its last value).
class ErrorFields : public JsonVisitor {
 public:
  // error / field: anything nested inside a field is not shown.
  static constexpr size_t DEPTH = 2;

  void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) override {
    if (path.empty()) {
      root_is_object_ = kind == JsonKind::kObject;
    } else if (path.size() == 1 && is_key(path[0], "error")) {
      error_is_object_ = kind == JsonKind::kObject;
      // A repeated "error" key drops the fields of the earlier one, so two objects never blend.
      said_ = {};
    } else if (path.size() == 2 && is_key(path[0], "error")) {
      // Null, numbers and containers come with no text and are stored as empty, so "code":null
      // reads like a missing code.
      const std::string value = text != nullptr ? *text : std::string();
      if (is_key(path[1], "message")) said_.message = value;
      if (is_key(path[1], "type")) said_.type = value;
      if (is_key(path[1], "code")) said_.code = value;
      if (is_key(path[1], "param")) said_.param = value;
    }
  }

  ServiceErrorBody result() const {
    // Checked at the end because a later "error" that is not an object cancels an earlier one.
    return root_is_object_ && error_is_object_ ? said_ : ServiceErrorBody{};
  }

 private:
  bool root_is_object_ = false;
  bool error_is_object_ = false;
  ServiceErrorBody said_;
};

}  // namespace

ServiceErrorBody read_service_error(std::string_view body) {
  ErrorFields fields;
  if (!walk_json(text::valid_utf8(body), fields, ErrorFields::DEPTH)) return {};
  ServiceErrorBody said = fields.result();
  // Only the message is masked and shortened; code and type stay as sent, since names() compares
  // them whole.
  said.message = service_message_line(said.message);
  return said;
}

std::string service_message_line(std::string_view text) {
  // Masking comes before cutting: a key cut in two at the size limit might no longer look like
  // one.
  return one_short_line(text::without_key_like(text));
}

ServiceError::ServiceError(Failure failure, std::string detail, long status, ServiceErrorBody said,
                           std::string model)
    : std::runtime_error(std::move(detail)),
      failure_(failure),
      status_(status),
      said_(std::move(said)),
      model_(std::move(model)) {}

}  // namespace openai_api

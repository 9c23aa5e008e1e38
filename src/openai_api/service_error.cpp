#include "openai_api/service_error.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <span>
#include <vector>

#include "openai_api/json_walk.h"
#include "text/display.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

constexpr size_t MAX_SERVICE_MESSAGE_BYTES = 300;
constexpr std::string_view SECRET_KEY_MARK = "sk-";

bool is_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '*';
}

// Where a key that starts at `pos` ends: its characters, as themselves or
// percent-encoded, and whatever a terminal shows as nothing between them,
// so that no part of it is left to show.
size_t key_end(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (is_key_char(text[pos])) {
      ++pos;
      continue;
    }
    if (const std::optional<char> escaped = text::percent_escape_at(text, pos);
        escaped && is_key_char(*escaped)) {
      pos += 3;
      continue;
    }
    const size_t past_invisible = text::skip_invisible(text, pos);
    if (past_invisible == pos) break;
    pos = past_invisible;
  }
  return pos;
}

std::string mask_secrets(std::string_view text) {
  std::string masked;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.substr(pos, SECRET_KEY_MARK.size()) == SECRET_KEY_MARK) {
      masked += text::SECRET_MASK;
      pos = key_end(text, pos + SECRET_KEY_MARK.size());
    } else {
      masked += text[pos++];
    }
  }
  return masked;
}

// Cuts at the first line break of any kind (U+2028 included) or the size
// limit, never inside a UTF-8 sequence.
std::string one_short_line(std::string_view text) {
  const std::vector<std::string> lines = text::split_lines(text);
  const std::string first = lines.empty() ? std::string() : lines.front();
  return std::string(text::cut_at_character(first, MAX_SERVICE_MESSAGE_BYTES));
}

// Follows the body's values to error.message, error.type and error.code
// (strings; a key given twice counts with its last value).
class ErrorFields : public JsonVisitor {
 public:
  static constexpr size_t DEPTH = 2;

  void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) override {
    if (path.empty()) {
      root_is_object_ = kind == JsonKind::kObject;
    } else if (path.size() == 1 && is_key(path[0], "error")) {
      error_is_object_ = kind == JsonKind::kObject;
      said_ = {};
    } else if (path.size() == 2 && is_key(path[0], "error")) {
      const std::string value = text != nullptr ? *text : std::string();
      if (is_key(path[1], "message")) said_.message = value;
      if (is_key(path[1], "type")) said_.type = value;
      if (is_key(path[1], "code")) said_.code = value;
    }
  }

  ServiceErrorBody result() const {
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
  said.message = service_message_line(said.message);
  return said;
}

std::string service_message_line(std::string_view text) {
  return one_short_line(mask_secrets(text));
}

ServiceError::ServiceError(Failure failure, std::string detail, long status, ServiceErrorBody said,
                           std::string model)
    : std::runtime_error(std::move(detail)),
      failure_(failure),
      status_(status),
      said_(std::move(said)),
      model_(std::move(model)) {}

}  // namespace openai_api

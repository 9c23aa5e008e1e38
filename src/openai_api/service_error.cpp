#include "openai_api/service_error.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace openai_api {

namespace {

using nlohmann::json;

constexpr size_t MAX_SERVICE_MESSAGE_BYTES = 300;
constexpr std::string_view SECRET_KEY_MARK = "sk-";

std::string mask_secrets(std::string text) {
  for (size_t at = text.find(SECRET_KEY_MARK); at != std::string::npos;
       at = text.find(SECRET_KEY_MARK, at + 1)) {
    size_t end = at + SECRET_KEY_MARK.size();
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) ||
                                 text[end] == '-' || text[end] == '_' || text[end] == '*'))
      ++end;
    text.replace(at, end - at, "sk-***");
  }
  return text;
}

// Cuts at a line break or the size limit, never inside a UTF-8 sequence.
std::string one_short_line(std::string_view text) {
  const std::string_view line = text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
  return std::string(platform::cut_at_character(line, MAX_SERVICE_MESSAGE_BYTES));
}

std::string string_field(const json& object, const char* name) {
  const auto field = object.find(name);
  if (field == object.end() || !field->is_string()) return {};
  return field->get<std::string>();
}

}  // namespace

ServiceErrorBody read_service_error(std::string_view body) {
  const json reply = json::parse(platform::valid_utf8(body), nullptr, /*allow_exceptions=*/false);
  if (!reply.is_object()) return {};
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return {};
  return {one_short_line(mask_secrets(string_field(*error, "message"))),
          string_field(*error, "code")};
}

ServiceError::ServiceError(Kind kind, std::string detail, long status, ServiceErrorBody said,
                           std::string model)
    : std::runtime_error(std::move(detail)),
      kind_(kind),
      status_(status),
      said_(std::move(said)),
      model_(std::move(model)) {}

}  // namespace openai_api

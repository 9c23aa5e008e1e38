// Feeds arbitrary bytes to everything that reads what the service sends: the
// reply decoder, the reasoning before an answer, the error-body reader, the
// model-list reader, the verdict,
// the display filter (whose
// output must be valid UTF-8 with nothing a terminal acts on), and the request
// encoder (which must always produce valid JSON). The streaming decoders must
// agree with a parsed tree on every input: same text and refusal, or both
// refusing the reply.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/question.h"
#include "openai_api/chat_client.h"
#include "openai_api/list_models.h"
#include "openai_api/reasoning.h"
#include "openai_api/service_error.h"
#include "text/display.h"
#include "text/unicode.h"

namespace {

// No C0 control but TAB and LF, no DEL, no C1 control, and well-formed UTF-8.
bool is_inert(const std::string& shown) {
  if (text::valid_utf8(shown) != shown) return false;
  size_t pos = 0;
  while (pos < shown.size()) {
    const char32_t c = text::next_code_point(shown, pos);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

using nlohmann::json;

// What a whole parsed tree says the first choice's text is; nothing when
// the reply is not a chat reply.
std::optional<std::string> text_by_tree(const std::string& input) {
  const json reply = json::parse(text::valid_utf8(input), nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const json& first = choices->front();
  if (!first.is_object()) return std::nullopt;
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) return std::nullopt;
  const auto content = message->find("content");
  if (content == message->end() || content->is_null()) return std::string();
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string text;
  for (const json& part : *content) {
    if (!part.is_object()) return std::nullopt;
    const auto t = part.find("text");
    if (t != part.end() && t->is_string()) text += t->get<std::string>();
  }
  return text;
}

// The first choice's refusal by a parsed tree, for a reply the decoder takes.
std::string refusal_by_tree(const std::string& input) {
  const json reply = json::parse(text::valid_utf8(input), nullptr, false);
  const json& message = reply["choices"][0]["message"];
  const auto refusal = message.find("refusal");
  return refusal != message.end() && refusal->is_string() ? refusal->get<std::string>()
                                                          : std::string();
}

// What a reasoning block leaves of a text is a piece of it, and a text
// that has no block where one may begin is left whole.
void check_answer_of(const std::string& input) {
  const openai_api::Answer answer = openai_api::answer_of(input);
  if (input.find(answer.text) == std::string::npos) std::abort();
  if (answer.only_reasoning && !answer.text.empty()) std::abort();
  const std::string start = text::trim(input).substr(0, 11);
  const bool may_hold_a_block = input.find("</think>") != std::string::npos ||
                                start.starts_with("<think>") || start.starts_with("<|channel|>") ||
                                start.starts_with("<|start|>");
  if (!may_hold_a_block && (answer.text != input || answer.only_reasoning)) std::abort();
}

std::optional<std::string> text_by_stream(const std::string& input) {
  try {
    return openai_api::decode_chat_reply(input).text;
  } catch (const openai_api::ServiceError&) {
    return std::nullopt;
  }
}

// The error code by a parsed tree ("" when there is none).
std::string code_by_tree(const std::string& input) {
  const json reply = json::parse(text::valid_utf8(input), nullptr, false);
  if (!reply.is_object()) return {};
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return {};
  const auto code = error->find("code");
  return code != error->end() && code->is_string() ? code->get<std::string>() : std::string();
}

using Listed = std::vector<std::pair<std::string, std::string>>;

// A shutdown date as the list is read: "YYYY-MM-DD", alone or as the date
// part of an RFC 3339 date-time; anything else is no date.
std::string day_of(const std::string& given) {
  const auto digits = [&given](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i)
      if (given[i] < '0' || given[i] > '9') return false;
    return true;
  };
  if (given.size() < 10 || !digits(0, 4) || given[4] != '-' || !digits(5, 2) || given[7] != '-' ||
      !digits(8, 2))
    return {};
  if (given.size() > 10 && given[10] != 'T' && given[10] != 't') return {};
  return given.substr(0, 10);
}

// The models of a list by a parsed tree (id and shutdown date); nothing when
// the reply is not a list.
std::optional<Listed> models_by_tree(const std::string& input) {
  const json reply = json::parse(text::valid_utf8(input), nullptr, false);
  if (!reply.is_object()) return std::nullopt;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) return std::nullopt;
  Listed models;
  for (const json& entry : *data) {
    if (!entry.is_object()) continue;
    const auto id = entry.find("id");
    if (id == entry.end() || !id->is_string() || id->get<std::string>().empty()) continue;
    const auto date = entry.find("shutdown_date");
    models.emplace_back(id->get<std::string>(), date != entry.end() && date->is_string()
                                                    ? day_of(date->get<std::string>())
                                                    : std::string());
  }
  return models;
}

std::optional<Listed> models_by_stream(const std::string& input) {
  const openai_api::ModelList list = openai_api::read_model_list(input);
  if (!list.read) return std::nullopt;
  Listed models;
  for (const openai_api::ListedModel& m : list.models) models.emplace_back(m.id, m.shutdown_date);
  return models;
}

// A tree of a large input costs far more than the input; the comparison
// keeps to sizes where that is cheap.
constexpr size_t MAX_COMPARED_BYTES = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (size <= MAX_COMPARED_BYTES) {
    std::optional<std::string> text = text_by_tree(input);
    if (text) text = openai_api::answer_of(*text).text;
    if (text_by_stream(input) != text) std::abort();
    if (text && openai_api::decode_chat_reply(input).refusal != refusal_by_tree(input))
      std::abort();
    if (openai_api::read_service_error(input).code != code_by_tree(input)) std::abort();
    if (models_by_stream(input) != models_by_tree(input)) std::abort();
  }
  try {
    const std::string text = openai_api::decode_chat_reply(input).text;
    app::read_verdict(text);
    if (!is_inert(text::displayable(text))) std::abort();
  } catch (const openai_api::ServiceError&) {
  }
  if (!is_inert(text::displayable(openai_api::read_service_error(input).message))) std::abort();
  check_answer_of(input);
  app::read_verdict(input);
  if (!is_inert(text::displayable(input))) std::abort();
  const std::string body = openai_api::encode_chat_request("gpt-4", {{"user", input}});
  if (nlohmann::json::parse(body, nullptr, false).is_discarded()) std::abort();
  return 0;
}

#include "openai_api/chat_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <random>

#include "openai_api/endpoint.h"
#include "openai_api/retry_policy.h"
#include "openai_api/service_error.h"
#include "platform/console.h"
#include "platform/text.h"

namespace openai_api {

namespace {

using nlohmann::json;

constexpr long WAIT_SLICE_MS = 100;

[[noreturn]] void bad_reply(const std::string& why) {
  throw ServiceError(ServiceError::Kind::kBadReply, why);
}

// Content is a string, null, or (in newer replies) a list of typed parts.
std::string text_of(const json& content) {
  if (content.is_null()) return {};
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) bad_reply("content is neither text nor parts");
  std::string text;
  for (const json& part : content) {
    if (!part.is_object()) bad_reply("content part is not an object");
    const auto t = part.find("text");
    if (t != part.end() && t->is_string()) text += t->get<std::string>();
  }
  return text;
}

ServiceError failure_of(const HttpResponse& response, std::string_view model) {
  using Kind = ServiceError::Kind;
  using Failure = HttpResponse::Failure;
  const std::string& detail = response.transport_message;
  switch (response.failure()) {
    case Failure::kNone:
      return ServiceError(Kind::kStatus, "HTTP " + std::to_string(response.status), response.status,
                          read_service_error(response.body), std::string(model));
    case Failure::kTooLarge:
      return ServiceError(Kind::kTooLarge,
                          "reply larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
    case Failure::kTimeout:
      return ServiceError(Kind::kTimeout, detail);
    case Failure::kCutOff:
      return ServiceError(Kind::kCutOff, detail);
    default:
      return ServiceError(Kind::kConnection, detail);
  }
}

// Waits before a retry, keeping the wait indicator turning.
void wait_before_retry(long milliseconds, const WaitTick& tick) {
  for (long waited = 0; waited < milliseconds; waited += WAIT_SLICE_MS) {
    platform::sleep_interruptibly(std::min(WAIT_SLICE_MS, milliseconds - waited));
    if (tick) tick();
  }
}

double next_jitter() {
  // Jitter only spreads retries apart; the clock seeds it well enough, and
  // std::random_device would tie the program to a newer C library.
  static std::mt19937 generator{
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

ChatClient::ChatClient(std::optional<std::string> api_key)
    : api_key_(api_key.value_or("")), completions_url_(service_base_url() + "/chat/completions") {}

std::string encode_chat_request(std::string_view model, const std::vector<ChatMessage>& messages) {
  json list = json::array();
  for (const ChatMessage& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  const json body = {{"model", model}, {"messages", std::move(list)}};
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string decode_chat_reply(std::string_view body) {
  // A stray malformed byte costs one character of the text, not the question.
  const json reply = json::parse(platform::valid_utf8(body), nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) bad_reply("reply is not JSON");
  if (!reply.is_object()) bad_reply("reply is not an object");
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty())
    bad_reply("reply has no choices");
  const json& first = choices->front();
  if (!first.is_object()) bad_reply("choice is not an object");
  const auto message = first.find("message");
  if (message == first.end() || !message->is_object()) bad_reply("choice has no message");
  const auto content = message->find("content");
  return content == message->end() ? std::string() : text_of(*content);
}

std::string create_chat_completion(const ChatClient& client, std::string_view model,
                                   const std::vector<ChatMessage>& messages, const WaitTick& tick) {
  HttpRequest request;
  request.url = client.completions_url();
  request.bearer_token = client.api_key();
  request.json_body = encode_chat_request(model, messages);
  request.connect_timeout_ms = CHAT_CONNECT_TIMEOUT_MS;
  request.total_timeout_ms = CHAT_ATTEMPT_TIMEOUT_MS;
  request.max_body_bytes = MAX_REPLY_BYTES;
  for (int retries = 0;; ++retries) {
    const HttpResponse response = perform(request, tick);
    if (response.arrived() && response.status >= 200 && response.status < 300)
      return decode_chat_reply(response.body);
    if (retries == MAX_RETRIES || !should_retry(response)) throw failure_of(response, model);
    wait_before_retry(retry_delay_ms(response, retries, next_jitter(), std::time(nullptr)), tick);
  }
}

}  // namespace openai_api

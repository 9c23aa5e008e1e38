/*
 * Sends a chat request over HTTP and returns what the first choice says. A ChatClient fixes
 * address, key and reasoning effort once; create_chat_completion builds one request from them and
 * performs it in a loop, until a 2xx reply is decoded or a failure is not to be tried again.
 * Decoding walks the JSON through FirstChoiceContent, which keeps a few fields instead of a tree
 * and whose result() is meaningful only after the walk has ended. Failures leave as ServiceError,
 * made by bad_reply or failure_of.
 */
#include "openai_api/chat_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>

#include "openai_api/endpoint.h"
#include "openai_api/json_walk.h"
#include "openai_api/reasoning.h"
#include "openai_api/retry_policy.h"
#include "openai_api/service_error.h"
#include "platform/console.h"
#include "text/unicode.h"

namespace openai_api {

namespace {

using nlohmann::json;

// The longest sleep between two ticks, and so the slowest pace of the wait indicator during a
// retry delay.
constexpr long WAIT_SLICE_MS = 100;

[[noreturn]] void bad_reply(const std::string& why) {
  throw ServiceError(Failure::kMalformed, why);
}

// Follows the reply's values to the first choice's message content, which is
// a string, null, or (in newer replies) a list of typed parts whose texts are
// joined, and to its refusal, a string or null. A key given twice counts with
// its last value, as in a parsed tree.
class FirstChoiceContent : public JsonVisitor {
 public:
  // choices / 0 / message / content / part / text
  static constexpr size_t DEPTH = 6;

  // The root has an empty path and is noted only for its kind; members other than "choices" are
  // ignored.
  void on_value(std::span<const JsonStep> path, JsonKind kind, const std::string* text) override {
    if (path.empty()) {
      root_is_object_ = kind == JsonKind::kObject;
    } else if (is_key(path[0], "choices")) {
      on_choices(path, kind, text);
    }
  }

  // Text is added when the part closes, not when "text" is seen, so a part with "text" given as
  // "a" and then "b" adds just "b".
  void on_end(std::span<const JsonStep> path) override {
    // A part ends: its last "text" counts.
    if (path.size() == PART_DEPTH && in_content(path) && content_ == Content::kParts && part_text_)
      text_ += *part_text_;
  }

  // Checks run from the outside in, so the error names the outermost thing wrong. Missing content
  // is no error and gives an empty answer.
  ChatReply result() const {
    if (!root_is_object_) bad_reply("reply is not an object");
    if (choices_ != Choices::kFirstIsObject && choices_ != Choices::kFirstNotObject)
      bad_reply("reply has no choices");
    if (choices_ == Choices::kFirstNotObject) bad_reply("choice is not an object");
    if (!message_is_object_) bad_reply("choice has no message");
    if (content_ == Content::kInvalid) bad_reply("content is neither text nor parts");
    if (content_ == Content::kBadPart) bad_reply("content part is not an object");
    Answer answer = answer_of(text_);
    // Reasoning in a field of its own counts only beside a blank answer; with a real answer the
    // flag stays as answer_of set it.
    const bool only_reasoning =
        answer.only_reasoning || (reasoning_apart_ && text::trim(answer.text).empty());
    return {std::move(answer.text), refusal_, only_reasoning};
  }

 private:
  // The path choices / 0 / message / content / index has five steps, one less than DEPTH, which
  // adds the part's "text".
  static constexpr size_t PART_DEPTH = 5;

  enum class Choices { kMissing, kNotArray, kEmpty, kFirstIsObject, kFirstNotObject };
  enum class Content { kMissing, kText, kParts, kInvalid, kBadPart };

  // Where servers that keep the reasoning apart put it.
  static bool is_reasoning_field(const JsonStep& step) {
    return is_key(step, "reasoning_content") || is_key(step, "reasoning") ||
           is_key(step, "thinking");
  }
  static bool in_message(std::span<const JsonStep> path) {
    return path.size() > 2 && is_index(path[1], 0) && is_key(path[2], "message");
  }
  // The in_array test tells an element of a content list from a member of a content object.
  static bool in_content(std::span<const JsonStep> path) {
    return path.size() > 4 && in_message(path) && is_key(path[3], "content") && path[4].in_array;
  }

  void on_choices(std::span<const JsonStep> path, JsonKind kind, const std::string* text) {
    const bool is_object = kind == JsonKind::kObject;
    if (path.size() == 1) {
      // An array counts as empty until its element 0 is reported. A repeated "choices" key starts
      // over here, dropping what the earlier one left.
      choices_ = kind == JsonKind::kArray ? Choices::kEmpty : Choices::kNotArray;
      forget_message();
    } else if (path.size() == 2 && is_index(path[1], 0)) {
      choices_ = is_object ? Choices::kFirstIsObject : Choices::kFirstNotObject;
      forget_message();
    } else if (path.size() == 3 && in_message(path)) {
      // A second "message" key must not inherit content or refusal from the first, so everything
      // is cleared before the new kind is noted.
      forget_message();
      message_is_object_ = is_object;
    } else if (path.size() == 4 && in_message(path) && is_key(path[3], "content")) {
      on_content(kind, text);
    } else if (path.size() == 4 && in_message(path) && is_key(path[3], "refusal")) {
      refusal_ = kind == JsonKind::kString ? *text : std::string();
    } else if (path.size() == 4 && in_message(path) && is_reasoning_field(path[3])) {
      reasoning_apart_ = kind == JsonKind::kString && !text::trim(*text).empty();
    } else if (path.size() == PART_DEPTH && in_content(path)) {
      // kBadPart sticks: later good parts do not undo it, and on_end adds no more text. Only a new
      // content, message, choice or choices value resets it.
      if (!is_object) content_ = Content::kBadPart;
      part_text_.reset();
    } else if (path.size() == DEPTH && in_content(path) && is_key(path[5], "text")) {
      // Resetting first lets a later "text" without a string value cancel an earlier one in the
      // same part.
      part_text_.reset();
      if (text != nullptr) part_text_ = *text;
    }
  }

  void on_content(JsonKind kind, const std::string* text) {
    // Clearing here makes a repeated "content" replace the earlier text instead of adding to it.
    text_.clear();
    switch (kind) {
      case JsonKind::kString:
        text_ = *text;
        content_ = Content::kText;
        break;
      case JsonKind::kNull:
        // Null content is valid and reads as empty text, as in a reply that holds only a refusal.
        content_ = Content::kText;
        break;
      case JsonKind::kArray:
        content_ = Content::kParts;
        break;
      default:
        content_ = Content::kInvalid;
    }
  }

  // Leaves choices_ alone, since its callers set that themselves, and part_text_, which is reset
  // at the start of each part.
  void forget_message() {
    message_is_object_ = false;
    content_ = Content::kMissing;
    text_.clear();
    refusal_.clear();
    reasoning_apart_ = false;
  }

  bool root_is_object_ = false;
  Choices choices_ = Choices::kMissing;
  bool message_is_object_ = false;
  Content content_ = Content::kMissing;
  std::optional<std::string> part_text_;
  std::string text_;
  std::string refusal_;
  bool reasoning_apart_ = false;  // a reasoning field with text in it
};

// Called once a 2xx reply has been ruled out, so kNone here means that the HTTP status itself is
// the failure; the service's own error is then read from the body.
ServiceError failure_of(const HttpResponse& response, std::string_view model) {
  const Failure failure = response.failure();
  switch (failure) {
    case Failure::kNone:
      return ServiceError(Failure::kStatus, "HTTP " + std::to_string(response.status),
                          response.status, read_service_error(response.body), std::string(model));
    case Failure::kTooLarge:
      return ServiceError(failure,
                          "reply larger than " + std::to_string(MAX_REPLY_BYTES) + " bytes");
    default:
      return ServiceError(failure, response.transport_message);
  }
}

// Waits before a retry, keeping the wait indicator turning.
void wait_before_retry(long milliseconds, const WaitTick& tick) {
  // The last slice is cut to what remains: 250 ms sleeps 100, 100 and 50, with a tick after each.
  // Zero or less does not wait at all.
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
  // Gives a value from 0.0 up to but not including 1.0. The static generator is seeded once and
  // carries its state from call to call.
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

}  // namespace

// The address is read here once, so a later change of the variable does not reach this client. A
// missing key is stored as "".
ChatClient::ChatClient(std::optional<std::string> api_key,
                       std::optional<std::string> reasoning_effort)
    : api_key_(api_key.value_or("")), reasoning_effort_(std::move(reasoning_effort)) {
  const ServiceAddress address = service_address();
  completions_url_ = address.base_url + "/chat/completions";
  host_ = address.host;
  no_proxy_ = address.plain_http;
}

// Output is compact. The replace handler matters: with the default one, dump throws on a byte that
// is not valid UTF-8.
std::string encode_chat_request(std::string_view model, const std::vector<ChatMessage>& messages,
                                std::string_view reasoning_effort) {
  json list = json::array();
  for (const ChatMessage& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});
  json body = {{"model", model}, {"messages", std::move(list)}};
  if (!reasoning_effort.empty()) body["reasoning_effort"] = reasoning_effort;
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool is_worth_retrying(const HttpResponse& response, bool own_server) {
  if (own_server && response.failure() == Failure::kTimeout) return false;
  return should_retry(response);
}

ChatReply decode_chat_reply(std::string_view body) {
  // A stray malformed byte costs one character of the text, not the question.
  FirstChoiceContent content;
  // A failed walk throws before result() is asked, so a half-read reply is never returned as an
  // answer.
  if (!walk_json(text::valid_utf8(body), content, FirstChoiceContent::DEPTH))
    bad_reply("reply is not JSON");
  return content.result();
}

ChatReply create_chat_completion(const ChatClient& client, std::string_view model,
                                 const std::vector<ChatMessage>& messages, const WaitTick& tick) {
  // Built once and reused for every attempt, so each retry sends the same body.
  HttpRequest request;
  request.url = client.completions_url();
  request.tls_host = client.host();
  request.no_proxy = client.no_proxy();
  request.own_networks_only = client.no_proxy();
  request.bearer_token = client.api_key();
  request.json_body = encode_chat_request(model, messages, client.reasoning_effort().value_or(""));
  request.connect_timeout_ms = CHAT_CONNECT_TIMEOUT_MS;
  request.total_timeout_ms =
      client.is_own_server() ? LOCAL_CHAT_ATTEMPT_TIMEOUT_MS : CHAT_ATTEMPT_TIMEOUT_MS;
  request.max_body_bytes = MAX_REPLY_BYTES;
  // A send libcurl made again by itself counts as an attempt, so a server
  // that drops every request is asked MAX_RETRIES + 1 times, no more.
  for (int attempts = 0;;) {
    const HttpResponse response = perform(request, tick);
    // A 2xx reply ends the loop either way: if it cannot be decoded, the exception goes to the
    // caller and nothing is retried.
    if (response.arrived() && response.status >= 200 && response.status < 300)
      return decode_chat_reply(response.body);
    // An attempt reporting 0 sends still counts as one, so the loop must end. One reporting 2 uses
    // up two, and the next delay is then computed with index 1 instead of 0.
    attempts += std::max(1, response.sends);
    if (attempts > MAX_RETRIES || !is_worth_retrying(response, client.is_own_server()))
      throw failure_of(response, model);
    wait_before_retry(retry_delay_ms(response, attempts - 1, next_jitter(), std::time(nullptr)),
                      tick);
  }
}

}  // namespace openai_api

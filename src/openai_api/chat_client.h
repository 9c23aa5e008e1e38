// The chat client and the chat completion: the one client of a run sends each
// request as JSON with exactly "model" and "messages" (and "reasoning_effort"
// when the learner set one), retries what is worth retrying, and returns the
// answer of the first choice, without the reasoning a model may put before
// it. A request that finally fails throws ServiceError.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "openai_api/http_session.h"

namespace openai_api {

inline constexpr long CHAT_CONNECT_TIMEOUT_MS = 10'000;
// Per attempt: a slow but working model answers well inside it.
inline constexpr long CHAT_ATTEMPT_TIMEOUT_MS = 120'000;
// Per attempt, for a server of the learner's own (a plain-http address): a
// reasoning model on a laptop's processor thinks for minutes before it
// answers, and a time-out there is not tried again, since a new attempt
// would only start the whole generation over.
inline constexpr long LOCAL_CHAT_ATTEMPT_TIMEOUT_MS = 600'000;
// The most decoded bytes a chat reply may have. A real question or grading is
// a few KiB; anything past this is a fault or an attack, not an answer.
inline constexpr size_t MAX_REPLY_BYTES = 4 * 1024 * 1024;

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::string content;
};

class ChatClient {
 public:
  // Without a key, requests go out without an Authorization header and the
  // service's answer decides what follows. Throws SettingError for a service
  // address that is not allowed.
  // `reasoning_effort`, when given, goes with every chat request.
  explicit ChatClient(std::optional<std::string> api_key,
                      std::optional<std::string> reasoning_effort = std::nullopt);

  const std::string& api_key() const { return api_key_; }
  const std::string& completions_url() const { return completions_url_; }
  const std::string& host() const { return host_; }
  bool no_proxy() const { return no_proxy_; }
  // A plain-http address: a server of the learner's own, with its own time limit.
  bool is_own_server() const { return no_proxy_; }
  const std::optional<std::string>& reasoning_effort() const { return reasoning_effort_; }

 private:
  std::string api_key_;
  std::string completions_url_;
  std::string host_;
  bool no_proxy_;
  std::optional<std::string> reasoning_effort_;
};

// What the first choice's message says.
struct ChatReply {
  std::string text;     // the answer; "" when the message has no text
  std::string refusal;  // the service's words when it declined to answer; "" otherwise
  // The model gave its reasoning and no answer: in the content (a block
  // never closed) or in a field of its own beside an empty content.
  bool only_reasoning = false;
};

// The reply of the first choice.
ChatReply create_chat_completion(const ChatClient& client, std::string_view model,
                                 const std::vector<ChatMessage>& messages,
                                 const WaitTick& tick = {});

// The request body. Bytes that are not UTF-8 are sent as U+FFFD. An empty
// `reasoning_effort` is not sent.
std::string encode_chat_request(std::string_view model, const std::vector<ChatMessage>& messages,
                                std::string_view reasoning_effort = {});

// Whether a failed attempt is tried again: as should_retry says, except a
// time-out on the learner's own server.
bool is_worth_retrying(const HttpResponse& response, bool own_server);

// The first choice's message: its answer (answer_of its text; "" for a null
// or missing content) and its refusal, as received. Reasoning in a field of
// its own is only noted, never kept. Malformed UTF-8 in the body is read as
// U+FFFD. Throws ServiceError(kBadReply) for anything that is not a chat reply.
ChatReply decode_chat_reply(std::string_view body);

}  // namespace openai_api

// A stand-in for the chat service on loopback, over plain HTTP or HTTPS. It
// answers the list-models and chat-completions requests from scripts (a queue
// of replies per model, then a standing answer per model), falls back to
// canned Chinese questions and gradings for any model, records every request,
// and counts the connections it accepted. Its model list can be set; by
// default it lists gpt-4 and gpt-3.5-turbo.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_server.h"

namespace fake {

struct Reply {
  enum class Action {
    kRespond,         // send status, headers and body
    kDropConnection,  // close the connection without answering
    kCutOff,          // announce the whole body (or, chunked, send chunks), send half, close
    kNeverAnswer,     // hold the request until the server stops
  };
  Action action = Action::kRespond;
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  // When set, the body is this many bytes of filler, produced as it is sent
  // (so a huge body costs the test nothing) instead of `body`.
  size_t streamed_bytes = 0;
  // `body` sent in chunks of a few hundred bytes (Transfer-Encoding: chunked).
  bool chunked = false;
};

// A 200 chat reply whose first choice's message content is `text`.
Reply chat_reply(const std::string& text);
// A reply that does something other than answer (see Reply::Action).
Reply action_reply(Reply::Action action);
// An error reply in the service's format, with an error code when given.
Reply error_reply(int status, const std::string& message, const std::string& code = {});
// A reply of exactly this status and body, as a test wrote it by hand.
Reply body_reply(int status, const std::string& body);

// One entry of the model list: shutdown_date "" is sent as null, and
// `with_date` false leaves the field out, as local servers do.
struct ListedModel {
  std::string id;
  std::string shutdown_date;
  std::string owned_by = "system";
  bool with_date = true;
};

// A list-models body: {"object":"list","data":[…]}.
std::string model_list_body(const std::vector<ListedModel>& models);

// What the service answers for a model it has shut down (recorded 2026-11-03).
Reply model_gone_reply(const std::string& model);

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string authorization;
  std::string accept_encoding;
  std::string user_agent;
  std::string body;
};

struct ServerOptions {
  std::string cert_file;  // both set: HTTPS
  std::string key_file;
  // The newest TLS version offered (an OpenSSL constant such as
  // TLS1_1_VERSION); 0 for any. Any other value also lowers the server's
  // security level, so that old versions and weak certificates are served.
  int max_tls_version = 0;
  int port = 0;  // 0: any free port
  // The address to listen on: loopback, or one a test added to a network
  // namespace of its own ("192.168.77.1", "fd00:77::1").
  std::string host = "127.0.0.1";
  int extra_delay_ms = 0;    // added before every reply
  int connect_delay_ms = 0;  // added once per new connection, before its first reply
};

class FakeOpenAi {
 public:
  explicit FakeOpenAi(ServerOptions options = {});
  ~FakeOpenAi();
  FakeOpenAi(const FakeOpenAi&) = delete;
  FakeOpenAi& operator=(const FakeOpenAi&) = delete;

  int port() const { return port_; }
  // e.g. "https://127.0.0.1:40123/v1", "http://[fd00:77::1]:40123/v1"
  std::string base_url() const;

  // Queues a reply for the next chat request to `model`.
  void script(const std::string& model, Reply reply);
  // Queues a reply for the next list-models request.
  void script_models(Reply reply);
  // The list-models body sent to an accepted key when nothing is queued.
  void set_model_list(std::string body);
  // The answer to every chat request to `model` once its queue is empty.
  void answer_model_always(const std::string& model, Reply reply);
  // Without a scripted reply, list-models answers 200 for these keys and 401
  // for others; with none named, 200 for every key.
  void accept_keys(std::set<std::string> keys);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> chat_requests() const;
  // The "model" of each chat request, in order.
  std::vector<std::string> chat_models() const;
  int connections() const;
  // Forgets the requests and connections seen so far.
  void clear_records();

  // Serves until stop() or the object dies (for the standalone server).
  void wait();
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  int port_ = 0;
  std::string host_;
};

// A listener on loopback that answers every connection with the same bytes
// and closes it: a proxy that wants a login, a server that speaks nonsense.
class RawResponder {
 public:
  explicit RawResponder(std::string answer);

  int port() const { return server_.port(); }
  int connections() const { return server_.connections(); }

 private:
  LoopbackServer server_;
};

}  // namespace fake

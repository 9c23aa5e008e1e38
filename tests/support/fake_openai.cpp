/*
 * Answers the model-list and chat routes of an OpenAI-style API from a local httplib server, over
 * HTTP or TLS, and records what it was asked. A request is recorded first, then its Reply is
 * chosen under the lock, scripted ones before standing or built-in ones, and State::answer carries
 * it out with the lock released, because it may sleep. The server's threads and the test's thread
 * share State through one mutex. The constructor returns once the server is running; stop() wakes
 * sleeping handlers so that the listener can be joined.
 */
#include "fake_openai.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

namespace fake {

namespace {

using nlohmann::json;

// A cut-off reply sends its body's size divided by this, rounded down: 50 bytes of 101.
constexpr int CUT_OFF_DIVISOR = 2;
constexpr size_t STREAM_CHUNK = 64 * 1024;
constexpr size_t MAX_COMPRESSED_BODY = 1024 * 1024;

// The question is both the reply and the key by which canned_grading finds it again, so no
// question may contain another one. The answer must be one upper-case ASCII letter, the form
// first_letter_upper returns.
struct Canned {
  const char* question;
  const char* answer;  // the letter of the right choice
};

// Offline questions, one per call in turn.
const Canned CANNED[] = {
    {"次の日本語「ありがとうございます」に当たる中国語を選んでください。\nA. 多谢 (duō xiè)\nB. "
     "再见 (zài jiàn)\nC. 对不起 (duì bu qǐ)\nD. 早上好 (zǎo shang hǎo)",
     "A"},
    {"「駅はどこですか」の中国語として正しいものを選んでください。\nA. 车站在哪儿？(chē zhàn zài "
     "nǎr)\nB. 你吃饭了吗？(nǐ chī fàn le ma)\nC. 我很忙。(wǒ hěn máng)\nD. 今天星期几？(jīn tiān "
     "xīng qī jǐ)",
     "A"},
    {"「私は学生です」を中国語で言うと？\nA. 我是老师。(wǒ shì lǎo shī)\nB. 我是学生。(wǒ shì xué "
     "sheng)\nC. 他是医生。(tā shì yī shēng)\nD. 她是学生吗？(tā shì xué sheng ma)",
     "B"},
    {"「水」を意味する中国語はどれですか。\nA. 火 (huǒ)\nB. 山 (shān)\nC. 水 (shuǐ)\nD. 木 (mù)",
     "C"},
    {"「明日会いましょう」に当たる中国語を選んでください。\nA. 昨天见 (zuó tiān jiàn)\nB. 明天见 "
     "(míng tiān jiàn)\nC. 一会儿见 (yí huìr jiàn)\nD. 下周见 (xià zhōu jiàn)",
     "B"},
};
constexpr size_t CANNED_COUNT = sizeof CANNED / sizeof CANNED[0];

// The letter an answer begins with, as upper-case ASCII. A Japanese input
// method types full-width letters (Ｂ, ｂ) and spaces, which count as their
// ASCII forms.
std::string first_letter_upper(const std::string& answer) {
  // Three bytes in UTF-8, so it is compared as a substring and skipped whole.
  const std::string ideographic_space = "\u3000";
  size_t i = 0;
  while (i < answer.size()) {
    if (answer[i] == ' ' || answer[i] == '\t') {
      ++i;
    } else if (answer.compare(i, ideographic_space.size(), ideographic_space) == 0) {
      i += ideographic_space.size();
    } else {
      break;
    }
  }
  if (i == answer.size()) return {};
  // Plain char may be signed, and 0xEF would then compare as a negative number.
  const auto byte = [&answer](size_t at) { return static_cast<unsigned char>(answer[at]); };
  if (byte(i) >= 'a' && byte(i) <= 'z')
    return std::string(1, static_cast<char>(byte(i) - 'a' + 'A'));
  if (byte(i) == 0xEF && i + 2 < answer.size()) {
    // U+FF21-U+FF3A and U+FF41-U+FF5A: EF BC A1-BA and EF BD 81-9A.
    if (byte(i + 1) == 0xBC && byte(i + 2) >= 0xA1 && byte(i + 2) <= 0xBA)
      return std::string(1, static_cast<char>('A' + (byte(i + 2) - 0xA1)));
    // For example ｂ is EF BD 82, and 0x82 - 0x81 = 1 gives 'B'.
    if (byte(i + 1) == 0xBD && byte(i + 2) >= 0x81 && byte(i + 2) <= 0x9A)
      return std::string(1, static_cast<char>('A' + (byte(i + 2) - 0x81)));
  }
  // An upper-case ASCII letter is returned as it is. Of any other multi-byte character this is the
  // first byte alone, which equals no choice.
  return std::string(1, answer[i]);
}

// Grades an answer to one of the canned questions found in the grading prompt.
std::string canned_grading(const std::string& prompt) {
  const std::string mark = "ユーザーの回答: ";
  const size_t at = prompt.find(mark);
  std::string answer;
  // The answer runs from the mark to the end of its line. When no newline follows, find gives npos
  // and the count is huge, which substr clips to the end of the prompt.
  if (at != std::string::npos)
    answer = prompt.substr(at + mark.size(), prompt.find('\n', at) - at - mark.size());
  for (const Canned& c : CANNED) {
    if (prompt.find(c.question) == std::string::npos) continue;
    // A missing or blank answer becomes an empty string here, matches no letter and is graded
    // wrong.
    if (first_letter_upper(answer) == c.answer)
      return std::string("--正--\n正解です！選択肢") + c.answer + "が正しい答えです。";
    return std::string("--誤--\n残念、正解は") + c.answer + "です。";
  }
  // Reached when the prompt holds none of the canned questions, for example after a scripted
  // question.
  return "--誤--\nこの問題は採点できませんでした。";
}

// Finds our end of the connection that `port` on the peer's side belongs to.
int socket_of_peer(int server_port, int peer_port) {
  // Tries the process's descriptors one by one, past the three standard streams. Closed
  // descriptors and those that are not connected sockets fail one of the two calls and are
  // skipped.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) continue;
    len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    // Both ports must match in this direction: a client's end in the same process has them
    // swapped. Only IPv4 connections are considered.
    if (local.sin_family == AF_INET && ntohs(local.sin_port) == server_port &&
        ntohs(peer.sin_port) == peer_port)
      return fd;
  }
  return -1;
}

}  // namespace

Reply chat_reply(const std::string& text) {
  const json body = {
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"choices", json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", text}}},
                                {"finish_reason", "stop"}}})}};
  Reply r;
  r.body = body.dump();
  return r;
}

std::string model_list_body(const std::vector<ListedModel>& models) {
  json data = json::array();
  for (const ListedModel& m : models) {
    json entry = {
        {"id", m.id}, {"object", "model"}, {"created", 1'700'000'000}, {"owned_by", m.owned_by}};
    // Three shapes of entry: no shutdown_date key when with_date is false, null when the date is
    // empty, otherwise the date as a string.
    if (m.with_date)
      entry["shutdown_date"] = m.shutdown_date.empty() ? json(nullptr) : json(m.shutdown_date);
    data.push_back(std::move(entry));
  }
  return json{{"object", "list"}, {"data", std::move(data)}}.dump();
}

Reply model_gone_reply(const std::string& model) {
  return body_reply(404, json{{"error",
                               {{"message", "The model `" + model +
                                                "` has been deprecated, learn more here: "
                                                "https://platform.openai.com/docs/deprecations"},
                                {"type", "invalid_request_error"},
                                {"param", nullptr},
                                {"code", "model_not_found"}}}}
                             .dump());
}

Reply action_reply(Reply::Action action) {
  Reply r;
  r.action = action;
  return r;
}

Reply body_reply(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

Reply error_reply(int status, const std::string& message, const std::string& code) {
  Reply r;
  r.status = status;
  // The code key is present in either case, null when the caller gives none.
  json error = {{"message", message}, {"type", "error"}, {"code", nullptr}};
  if (!code.empty()) error["code"] = code;
  r.body = json{{"error", error}}.dump();
  return r;
}

// Reads up to 4,096 bytes of the request and ignores them, then sends `answer` byte for byte.
// Nothing adds or checks HTTP framing, so the answer must bring its own status line and headers.
RawResponder::RawResponder(std::string answer)
    : server_([answer = std::move(answer)](int peer) {
        char request[4096];
        (void)::recv(peer, request, sizeof request, 0);  // the request line and headers
        (void)::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
      }) {}

struct FakeOpenAi::State {
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  // Both delays are set before the listener thread starts and only read after that, so they need
  // no lock.
  int extra_delay_ms = 0;
  int connect_delay_ms = 0;

  // Guards every field below it.
  mutable std::mutex mutex;
  std::condition_variable stopped_cv;
  // Set by stop() and never cleared: from then on each pause returns at once.
  bool stopped = false;
  // Replies for one use each, by model name, in the order they were scripted.
  std::map<std::string, std::deque<Reply>> chat_scripts;
  std::deque<Reply> models_script;
  std::string model_list =
      model_list_body({{"gpt-4", "", "openai", false}, {"gpt-3.5-turbo", "", "openai", false}});
  // Replies that are copied out and stay, used when the model's script is empty.
  std::map<std::string, Reply> standing_replies;
  // Empty means that any key is accepted.
  std::set<std::string> accepted_keys;
  std::vector<RecordedRequest> requests;
  // Remote address and port of each connection that has sent a request; the size is the connection
  // count.
  std::set<std::pair<std::string, int>> peers;
  size_t canned_next = 0;

  // Sleeps, but wakes up when the server stops.
  void pause(int ms) {
    // The wait releases the mutex, so other requests go on meanwhile. The predicate also covers a
    // stop() that came before the wait began.
    std::unique_lock lock(mutex);
    stopped_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped; });
  }

  Reply next_chat_reply(const std::string& model, const std::string& last_user_message) {
    std::lock_guard lock(mutex);
    // An unknown model gets an empty queue here and falls through to the replies below.
    auto& queue = chat_scripts[model];
    if (!queue.empty()) {
      Reply r = std::move(queue.front());
      queue.pop_front();
      return r;
    }
    if (const auto standing = standing_replies.find(model); standing != standing_replies.end())
      return standing->second;
    // Any model grades: the grading prompt is known by its answer line.
    if (last_user_message.find("ユーザーの回答: ") != std::string::npos)
      return chat_reply(canned_grading(last_user_message));
    // The counter is shared by all models and wraps: with five questions, the sixth call gives the
    // first again.
    return chat_reply(CANNED[canned_next++ % CANNED_COUNT].question);
  }

  Reply next_models_reply(const std::string& authorization) {
    std::lock_guard lock(mutex);
    // A scripted reply goes out before the key is looked at, whatever key was sent.
    if (!models_script.empty()) {
      Reply r = std::move(models_script.front());
      models_script.pop_front();
      return r;
    }
    // rfind from position 0 can match only at the very start. A header without this prefix counts
    // as an empty key.
    const std::string bearer = "Bearer ";
    const std::string key =
        authorization.rfind(bearer, 0) == 0 ? authorization.substr(bearer.size()) : "";
    // Keys are checked on the model list alone; the chat route answers without looking at them.
    if (accepted_keys.empty() || accepted_keys.count(key) > 0) {
      Reply r;
      r.body = model_list;
      return r;
    }
    return error_reply(
        401, "Incorrect API key provided: sk-****. You can find your API key at the dashboard.");
  }

  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    requests.push_back({req.method, req.path, req.get_header_value("Authorization"),
                        req.get_header_value("Accept-Encoding"), req.get_header_value("User-Agent"),
                        req.body});
  }

  // Carries out one Reply. The body providers set here run after this method has returned, when
  // `reply` may be gone, so they hold their own copy of the body. `server_port` serves to find the
  // socket to drop.
  void answer(const httplib::Request& req, httplib::Response& res, const Reply& reply,
              int server_port) {
    // Runs before anything is sent, so the client waits for the first byte of the reply.
    pause(reply.delay_ms + extra_delay_ms);
    switch (reply.action) {
      case Reply::Action::kNeverAnswer:
        // Waits a minute, or until stop(), and then drops the connection like the next case.
        pause(60'000);
        [[fallthrough]];
      case Reply::Action::kDropConnection: {
        const int fd = socket_of_peer(server_port, req.remote_port);
        // Shut down, not closed: httplib still owns the descriptor and closes it itself. The
        // client sees the connection end without a reply.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        return;
      }
      case Reply::Action::kCutOff: {
        res.status = reply.status;
        const std::string body = reply.body;
        if (reply.chunked) {  // the first chunks, then the connection ends
          res.set_chunked_content_provider(
              "application/json", [body](size_t offset, httplib::DataSink& sink) {
                // Returning false on the second call ends the reply without the final chunk, so
                // the client can tell that it is incomplete.
                if (offset > 0) return false;
                return sink.write(body.data(), body.size() / CUT_OFF_DIVISOR);
              });
          return;
        }
        // The header announces the whole size but half of it is sent: a 100-byte body arrives as
        // 50 bytes under Content-Length: 100.
        res.set_content_provider(body.size(), "application/json",
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset > 0) return false;
                                   sink.write(body.data(), body.size() / CUT_OFF_DIVISOR);
                                   return true;
                                 });
        return;
      }
      case Reply::Action::kRespond:
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.streamed_bytes > 0) {
          // Not a type the server compresses: the bytes cross the wire as they are.
          res.set_content_provider(reply.streamed_bytes, "application/octet-stream",
                                   [](size_t, size_t length, httplib::DataSink& sink) {
                                     // One shared block serves every call, and the last write is
                                     // clipped to what is left: 100,000 bytes go out as 65,536 and
                                     // then 34,464.
                                     static const std::string filler(STREAM_CHUNK, 'm');
                                     return sink.write(filler.data(),
                                                       std::min(length, filler.size()));
                                   });
          return;
        }
        if (reply.chunked) {
          res.set_chunked_content_provider(
              "application/json", [body = reply.body](size_t offset, httplib::DataSink& sink) {
                // done() sends the final chunk. An empty body comes straight here.
                if (offset >= body.size()) {
                  sink.done();
                  return true;
                }
                // Pieces of at most 300 bytes: a 700-byte body leaves as 300, 300 and 100.
                return sink.write(body.data() + offset,
                                  std::min<size_t>(300, body.size() - offset));
              });
          return;
        }
        // Brotli takes seconds over megabytes, past the program's time
        // limits: a large body goes as it is, in a type not compressed.
        res.set_content(reply.body, reply.body.size() > MAX_COMPRESSED_BODY
                                        ? "application/octet-stream"
                                        : "application/json");
        return;
    }
  }
};

FakeOpenAi::FakeOpenAi(ServerOptions options) : state_(std::make_shared<State>()) {
  // A max_tls_version of 0 means no upper limit, and the plain SSLServer below is used.
  if (!options.cert_file.empty() && options.max_tls_version != 0) {
    // SSLServer runs this callback inside its constructor, so holding `options` by reference is
    // enough.
    state_->server = std::make_unique<httplib::SSLServer>([&options](SSL_CTX& ctx) {
      // OpenSSL 3 refuses TLS 1.0 and 1.1 above security level 0, so the level is lowered here and
      // in the cipher list. If any step below fails, the server is invalid and the bind further
      // down fails.
      SSL_CTX_set_security_level(&ctx, 0);
      return SSL_CTX_set_min_proto_version(&ctx, TLS1_VERSION) == 1 &&
             SSL_CTX_set_max_proto_version(&ctx, options.max_tls_version) == 1 &&
             SSL_CTX_set_cipher_list(&ctx, "DEFAULT:@SECLEVEL=0") == 1 &&
             SSL_CTX_use_certificate_chain_file(&ctx, options.cert_file.c_str()) == 1 &&
             SSL_CTX_use_PrivateKey_file(&ctx, options.key_file.c_str(), SSL_FILETYPE_PEM) == 1;
    });
  } else if (!options.cert_file.empty()) {
    state_->server =
        std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  } else {
    state_->server = std::make_unique<httplib::Server>();
  }
  state_->extra_delay_ms = options.extra_delay_ms;
  state_->connect_delay_ms = options.connect_delay_ms;
  httplib::Server& server = *state_->server;
  server.set_tcp_nodelay(true);  // each reply leaves at once, no Nagle stall
  // High limits keep the server from closing a connection between requests, which would make the
  // client open another and raise the count in connections().
  server.set_keep_alive_max_count(100'000);
  server.set_keep_alive_timeout(60);
  // A raw pointer, because State owns the server and the server owns these handlers: a shared_ptr
  // in them would be a cycle that is never freed.
  State* state = state_.get();

  server.set_pre_routing_handler([state](const httplib::Request& req, httplib::Response&) {
    bool is_new = false;
    {
      std::lock_guard lock(state->mutex);
      // True only for the first request from this address and port, so the connect delay is paid
      // once for each connection.
      is_new = state->peers.insert({req.remote_addr, req.remote_port}).second;
    }
    // Outside the locked block, since pause() takes the same mutex.
    if (is_new) state->pause(state->connect_delay_ms);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Captures `this` to read port_ at request time: it is not known until the bind below.
  server.Get("/v1/models", [state, this](const httplib::Request& req, httplib::Response& res) {
    state->record(req);
    state->answer(req, res, state->next_models_reply(req.get_header_value("Authorization")), port_);
  });
  server.Post("/v1/chat/completions",
              [state, this](const httplib::Request& req, httplib::Response& res) {
                state->record(req);
                // Malformed JSON gives a discarded value instead of an exception; the model and
                // message then stay empty and a reply is still chosen.
                const json body = json::parse(req.body, nullptr, false);
                std::string model, last_user_message;
                if (body.is_object() && body.contains("model") && body["model"].is_string())
                  model = body["model"];
                if (body.is_object() && body.contains("messages") && body["messages"].is_array() &&
                    !body["messages"].empty()) {
                  // Only the last message matters: it is where the answer line of a grading prompt
                  // is looked for.
                  const json& last = body["messages"].back();
                  if (last.is_object() && last.contains("content") && last["content"].is_string())
                    last_user_message = last["content"];
                }
                state->answer(req, res, state->next_chat_reply(model, last_user_message), port_);
              });

  host_ = options.host;
  // Port 0 lets the system choose one; a given port is used as it is, or becomes -1 when it cannot
  // be bound.
  port_ = options.port == 0 ? server.bind_to_any_port(host_)
                            : (server.bind_to_port(host_, options.port) ? options.port : -1);
  // Thrown before the listener exists, so no running thread is left behind.
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  // The port is already bound, so base_url() is valid from here on. The wait for is_running
  // matters because httplib's stop() has no effect on a server that is not running yet.
  state_->listener = std::thread([state] { state->server->listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The join must come before the members go, because the handlers use State and port_.
FakeOpenAi::~FakeOpenAi() {
  stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::string FakeOpenAi::base_url() const {
  const bool tls = dynamic_cast<httplib::SSLServer*>(state_->server.get()) != nullptr;
  const std::string host = host_.find(':') == std::string::npos ? host_ : "[" + host_ + "]";
  return std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + "/v1";
}

void FakeOpenAi::script(const std::string& model, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->chat_scripts[model].push_back(std::move(reply));
}

void FakeOpenAi::script_models(Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->models_script.push_back(std::move(reply));
}

void FakeOpenAi::set_model_list(std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->model_list = std::move(body);
}

void FakeOpenAi::answer_model_always(const std::string& model, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->standing_replies[model] = std::move(reply);
}

void FakeOpenAi::accept_keys(std::set<std::string> keys) {
  std::lock_guard lock(state_->mutex);
  state_->accepted_keys = std::move(keys);
}

// Returns a copy made under the lock, so the caller can read it while the server goes on
// recording.
std::vector<RecordedRequest> FakeOpenAi::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<RecordedRequest> FakeOpenAi::chat_requests() const {
  std::vector<RecordedRequest> chats;
  // requests() returned a copy, so its entries can be moved out without touching the record.
  for (RecordedRequest& r : requests())
    if (r.path == "/v1/chat/completions") chats.push_back(std::move(r));
  return chats;
}

std::vector<std::string> FakeOpenAi::chat_models() const {
  std::vector<std::string> models;
  for (const RecordedRequest& r : chat_requests()) {
    const json body = json::parse(r.body, nullptr, false);
    // A body without a usable model gives an empty string, so positions still match
    // chat_requests().
    models.push_back(body.is_object() && body.contains("model") && body["model"].is_string()
                         ? body["model"].get<std::string>()
                         : std::string());
  }
  return models;
}

int FakeOpenAi::connections() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int>(state_->peers.size());
}

// Scripts, keys and the place in the canned questions are kept. A connection that is still open
// counts as new at its next request and pays the connect delay again.
void FakeOpenAi::clear_records() {
  std::lock_guard lock(state_->mutex);
  state_->requests.clear();
  state_->peers.clear();
}

// Blocks until stop() is called from another thread. The joinable test lets the destructor run
// afterwards without a second join.
void FakeOpenAi::wait() {
  if (state_->listener.joinable()) state_->listener.join();
}

void FakeOpenAi::stop() {
  {
    // Setting the flag under the mutex means that a handler about to sleep in pause() cannot miss
    // it. It comes before the server's own stop because the listener ends only after its running
    // handlers do, and one of them may be in a 60-second pause.
    std::lock_guard lock(state_->mutex);
    state_->stopped = true;
  }
  state_->stopped_cv.notify_all();
  state_->server->stop();
}

}  // namespace fake

// The real program against a real model server, as a learner runs one:
// llama.cpp's llama-server as Debian builds it, serving a tiny model with
// random weights (its replies are gibberish; the wire is a real server's).
// QUORVATH_LLAMA_SERVER is a command that runs the server, and
// QUORVATH_TINY_MODEL the model's path as the server sees it;
// tests/local_server/check-llama-server.sh sets both. Without them every
// case is skipped; that stage fails instead when it cannot set them.
// The cases assert what the learner sees: the dialogue's shape, the reports
// and the exit status, never the gibberish.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "program_runner.h"
#include "test_env.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string ALIAS = "tiny";
const std::string KEY_PROMPT = "OpenAIのAPIキーを入力してください：";
const std::string KEY_SAVED = "APIキーが保存されました。アクセスを許可します。\n";
const std::string KEY_REJECTED =
    "APIキーの形式は正しいですが、無効です。もう一度確認してください。\n";
const std::string SAVED_KEY_OK = "保存されたAPIキーが確認されました。アクセスを許可します。\n";
const std::string LEVEL_PROMPT = "レベル番号（1〜3）を入力してください: ";
const std::string ANSWER_PROMPT = "あなたの答えを入力してください: ";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
// What the read-me says to type when the server wants no key.
const std::string ANY_KEY = "sk-local-offline";
// The server's idle limit (its Keep-Alive: timeout=5), and a pause past it.
constexpr int SERVER_KEEP_ALIVE_S = 5;
constexpr int LEARNER_PAUSE_MS = (SERVER_KEEP_ALIVE_S + 2) * 1000;

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
  ::close(fd);
  return ntohs(address.sin_port);
}

// llama-server on 127.0.0.1 at a free port, with the tiny model, short
// replies and `extra` options; its output goes to a log that a failing case
// shows. Stopped (SIGTERM) when the object dies, or earlier by stop().
class LlamaServer {
 public:
  explicit LlamaServer(const std::vector<std::string>& extra) : port_(free_port()) {
    std::vector<std::string> args = {variable("QUORVATH_LLAMA_SERVER"),
                                     "--model",
                                     variable("QUORVATH_TINY_MODEL"),
                                     "--host",
                                     "127.0.0.1",
                                     "--port",
                                     std::to_string(port_),
                                     "--n-predict",
                                     "12",
                                     "--threads",
                                     "2",
                                     "--parallel",
                                     "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path().c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
    ready_ = pid_ > 0 && wait_until_healthy();
  }
  ~LlamaServer() { stop(); }
  LlamaServer(const LlamaServer&) = delete;
  LlamaServer& operator=(const LlamaServer&) = delete;

  bool ready() const { return ready_; }
  int port() const { return port_; }
  std::string log() const { return testenv::read_file(log_path()); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::string log_path() const { return folder_.path() + "/llama-server.log"; }

  bool wait_until_healthy() {
    httplib::Client client("127.0.0.1", port_);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (const auto reply = client.Get("/health"); reply && reply->status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  testenv::TempDir folder_;
  int port_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// Passes bytes both ways between each connection and the server, and counts
// the connections: how the program's reuse of its connection shows.
class CountingRelay {
 public:
  explicit CountingRelay(int server_port)
      : server_([this, server_port](int peer) { relay(peer, server_port); }) {}
  int port() const { return server_.port(); }
  int connections() const { return server_.connections(); }

 private:
  void relay(int peer, int server_port) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(server_port));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{peer, POLLIN, 0}, {upstream, POLLIN, 0}};
      char buffer[64 * 1024];
      for (bool open = true; open && !server_.stopping();) {
        if (::poll(ends, 2, 100) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (ends[i].revents == 0) continue;
          const ssize_t n = ::recv(ends[i].fd, buffer, sizeof buffer, 0);
          open = n > 0 && ::send(ends[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
      }
    }
    ::close(upstream);
  }

  fake::LoopbackServer server_;
};

class LlamaServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (variable("QUORVATH_LLAMA_SERVER").empty() || variable("QUORVATH_TINY_MODEL").empty())
      GTEST_SKIP() << "set QUORVATH_LLAMA_SERVER and QUORVATH_TINY_MODEL "
                      "(tests/local_server/check-llama-server.sh does)";
  }

  // The env file as the read-me's recipe writes it, plus `more` lines.
  void write_env_file(int port, const std::string& more = {}) const {
    testenv::write_file(
        testenv::env_file_in(home.path()),
        "OPENAI_BASE_URL=http://127.0.0.1:" + std::to_string(port) + "/v1\n" + more);
  }
  runner::Env env() const { return {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}}; }
  runner::Result run(const std::string& input) const {
    return runner::run_with_pipe(env(), input, 120'000);
  }

  testenv::TempDir home;
};

// Every step of a quiz in its order: five questions each with its answer
// prompt and grading, the result line and the offer of another.
void expect_a_whole_quiz(const std::string& out) {
  std::vector<std::string> steps = {LEVEL_PROMPT};
  for (int n = 1; n <= 5; ++n) {
    steps.push_back("【第" + std::to_string(n) + "問】\n");
    steps.push_back(ANSWER_PROMPT);
    steps.push_back("\n【採点結果】\n");
  }
  steps.push_back("【最終結果】あなたの正解数は ");
  steps.push_back(" / 5 です！\n");
  steps.push_back(
      "もう一度挑戦しますか？（y / n）: またいつでも挑戦してね！🦊\n");
  size_t at = 0;
  for (const std::string& step : steps) {
    const size_t found = out.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << step << "\n" << out;
    at = found + step.size();
  }
}

// As the read-me says: the address in the env file, any key of the right
// form typed at the prompt, no model named (the server serves its one model
// under any name); then the two model variables set to the server's alias.
// Each run on one connection.
TEST_F(LlamaServerE2E, AWholeQuizAsTheReadMeSays) {
  LlamaServer server({"--alias", ALIAS});
  ASSERT_TRUE(server.ready()) << server.log();
  CountingRelay relay(server.port());

  write_env_file(relay.port());
  const runner::Result typed = run(ANY_KEY + "\n" + ONE_QUIZ);
  EXPECT_EQ(typed.exit_code, 0) << typed.err << server.log();
  EXPECT_THAT(typed.out, ::testing::StartsWith(KEY_PROMPT + KEY_SAVED));
  expect_a_whole_quiz(typed.out);
  EXPECT_EQ(typed.err, "");
  EXPECT_EQ(relay.connections(), 1);

  write_env_file(relay.port(), "OPENAI_API_KEY=" + ANY_KEY + "\nQUORVATH_QUESTION_MODEL=" + ALIAS +
                                   "\nQUORVATH_GRADING_MODEL=" + ALIAS + "\n");
  const runner::Result named = run(ONE_QUIZ);
  EXPECT_EQ(named.exit_code, 0) << named.err << server.log();
  EXPECT_THAT(named.out, ::testing::StartsWith(SAVED_KEY_OK));
  expect_a_whole_quiz(named.out);
  EXPECT_EQ(named.err,
            "お知らせ: 問題の作成には、QUORVATH_QUESTION_MODEL で指定された「tiny」を使います。\n"
            "お知らせ: 採点には、QUORVATH_GRADING_MODEL で指定された「tiny」を使います。\n");
  EXPECT_EQ(relay.connections(), 2);
}

// What the server itself returns for a grammar and a reasoning format: the
// message's content and reasoning_content, shown in the test's log.
void show_what_the_server_returns(int port, const std::string& shape) {
  httplib::Client client("127.0.0.1", port);
  const auto reply =
      client.Post("/v1/chat/completions",
                  R"({"model":"tiny","messages":[{"role":"user","content":"問題を作って"}]})",
                  "application/json");
  if (!reply) return;
  const auto body = nlohmann::json::parse(reply->body, nullptr, false);
  if (body.is_discarded() || !body.contains("choices")) return;
  const auto& message = body["choices"][0]["message"];
  std::cout << shape << ": content " << message.value("content", nlohmann::json()).dump()
            << ", reasoning_content " << message.value("reasoning_content", nlohmann::json()).dump()
            << "\n";
}

// A reasoning model's shapes forced on the real server by a grammar, with
// both of the server's reasoning formats: the learner sees, and the grader
// reads, the answer alone, so every grading's "--正--" counts; a thought
// the token limit cut is an empty reply, said once.
TEST_F(LlamaServerE2E, ReasoningInEachShapeIsNeverShownNorGraded) {
  if (variable("QUORVATH_GRAMMARS").empty()) GTEST_SKIP() << "set QUORVATH_GRAMMARS";
  const std::string only_reasoning =
      "注意: モデル「gpt-4」は考える過程（推論）だけを返し、答えを返しませんでした。推論をしない"
      "モデルを使うか、サーバーの出力トークンの上限を増やすか、QUORVATH_REASONING_EFFORT=none"
      "（または low）を設定してください。\n";
  const struct {
    const char* grammar;
    const char* format;
    const char* tokens;
    std::string effort;
    std::string score;
    std::string err;
  } cases[] = {
      {"think_block", "none", "64", "", "5 / 5", ""},
      {"think_block", "deepseek", "64", "", "5 / 5", ""},
      {"lone_close", "none", "64", "", "5 / 5", ""},
      {"lone_close", "deepseek", "64", "", "5 / 5", ""},
      {"think_block", "deepseek", "64", "low", "5 / 5",
       "お知らせ: QUORVATH_REASONING_EFFORT の指定により、推論の度合い（reasoning_effort）に"
       "「low」を指定して問題の作成と採点を頼みます。\n"},
      {"cut_block", "none", "12", "", "0 / 5", only_reasoning},
      {"cut_block", "deepseek", "12", "", "0 / 5", only_reasoning},
  };
  for (const auto& c : cases) {
    const std::string shape = std::string(c.grammar) + ", --reasoning-format " + c.format +
                              (c.effort.empty() ? "" : ", effort " + c.effort);
    SCOPED_TRACE(shape);
    LlamaServer server({"--alias", ALIAS, "--n-predict", c.tokens, "--reasoning-format", c.format,
                        "--grammar-file",
                        variable("QUORVATH_GRAMMARS") + "/" + c.grammar + ".gbnf"});
    ASSERT_TRUE(server.ready()) << server.log();
    show_what_the_server_returns(server.port(), shape);
    write_env_file(server.port(),
                   "OPENAI_API_KEY=" + ANY_KEY + "\n" +
                       (c.effort.empty() ? "" : "QUORVATH_REASONING_EFFORT=" + c.effort + "\n"));
    const runner::Result result = run(ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 0) << result.err << server.log();
    expect_a_whole_quiz(result.out);
    EXPECT_THAT(result.out, ::testing::HasSubstr("あなたの正解数は " + c.score + " です！"));
    EXPECT_EQ(result.err, c.err);
    for (const std::string& stream : {result.out, result.err})
      EXPECT_EQ(stream.find("think>"), std::string::npos) << stream;
  }
}

// A server started with --api-key takes that key, typed at the prompt, and
// answers any other with 401: the reason, then the prompt again.
TEST_F(LlamaServerE2E, AServerThatWantsAKeyTakesOnlyItsOwn) {
  const std::string own_key = "sk-local-quorvath-test-1";
  LlamaServer server({"--alias", ALIAS, "--api-key", own_key});
  ASSERT_TRUE(server.ready()) << server.log();
  write_env_file(server.port());
  const runner::Result result = run("sk-local-another-2\n" + own_key + "\n" + ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err << server.log();
  EXPECT_THAT(result.out,
              ::testing::StartsWith(KEY_PROMPT + KEY_REJECTED + KEY_PROMPT + KEY_SAVED));
  expect_a_whole_quiz(result.out);
  EXPECT_EQ(result.err, "理由: サービスがこのキーを受け付けませんでした（HTTP 401）。\n");
  EXPECT_THAT(testenv::read_file(testenv::env_file_in(home.path())),
              ::testing::HasSubstr("OPENAI_API_KEY=" + own_key + "\n"));
}

// A learner who thinks longer than the server keeps an idle connection: the
// server closes it, and the next request goes on a new one, silently.
TEST_F(LlamaServerE2E, ALearnerWhoPausesGetsANewConnectionSilently) {
  LlamaServer server({"--alias", ALIAS});
  ASSERT_TRUE(server.ready()) << server.log();
  CountingRelay relay(server.port());
  write_env_file(relay.port(), "OPENAI_API_KEY=" + ANY_KEY + "\n");

  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(LEVEL_PROMPT, 30'000)) << runner::render_screen(session.transcript());
  session.send("1\r");
  ASSERT_TRUE(session.expect(ANSWER_PROMPT, 60'000));
  std::this_thread::sleep_for(std::chrono::milliseconds(LEARNER_PAUSE_MS));
  session.send("a\r");
  for (const char* answer : {"b\r", "c\r", "d\r", "e\r"}) {
    ASSERT_TRUE(session.expect(ANSWER_PROMPT, 60'000))
        << runner::render_screen(session.transcript());
    session.send(answer);
  }
  ASSERT_TRUE(session.expect("もう一度挑戦しますか？（y / n）: ", 60'000));
  session.send("n\r");
  const runner::Result result = session.wait(30'000);
  EXPECT_EQ(result.exit_code, 0) << runner::render_screen(result.out);
  EXPECT_EQ(runner::render_screen(result.out).find("エラー"), std::string::npos);
  EXPECT_EQ(relay.connections(), 2) << "one before the pause, one after";
}

// A prompt longer than the server's context: its 400 and its own message.
TEST_F(LlamaServerE2E, AContextTooSmallForTheQuestionIsReportedWithTheServersWords) {
  LlamaServer server({"--alias", ALIAS, "--ctx-size", "256"});
  ASSERT_TRUE(server.ready()) << server.log();
  write_env_file(server.port(), "OPENAI_API_KEY=" + ANY_KEY + "\n");
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1) << server.log();
  EXPECT_THAT(result.err,
              ::testing::StartsWith("エラー: サービスが要求を受け付けませんでした（HTTP 400）。\n"
                                    "サービスからのメッセージ: "));
  EXPECT_THAT(result.err, ::testing::HasSubstr("context"));
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2);
}

// The server stopped in the middle of a quiz: the grading finds nothing
// listening, is tried again twice, and the run ends with the report.
TEST_F(LlamaServerE2E, AServerStoppedMidQuizEndsTheRunWithTheConnectionReport) {
  LlamaServer server({"--alias", ALIAS});
  ASSERT_TRUE(server.ready()) << server.log();
  write_env_file(server.port(), "OPENAI_API_KEY=" + ANY_KEY + "\n");
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(LEVEL_PROMPT, 30'000));
  session.send("1\r");
  ASSERT_TRUE(session.expect(ANSWER_PROMPT, 60'000));
  server.stop();
  const auto answered = Clock::now();
  session.send("a\r");
  const runner::Result result = session.wait(30'000);
  const double took = std::chrono::duration<double>(Clock::now() - answered).count();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(runner::render_screen(result.out),
              ::testing::HasSubstr("エラー: サービスに接続できませんでした。"
                                   "ネットワークやプロキシの設定を確認してください。"));
  EXPECT_LT(took, 10.0) << "two retries after 0.5 s and 1 s, then the report";
}

}  // namespace

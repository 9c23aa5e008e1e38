// The service link under a real network's troubles: one connection for a
// whole run, retries of transient failures, clear reports of final ones, the
// wait indicator on a terminal, and Ctrl-C during a request.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <vector>

#include "endless_peers.h"
#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"
#include "tmux_screen.h"

namespace {

// Each test starts the real program as a child process, points it at a local fake service through
// its environment, and then judges it from outside by exit code, output, elapsed time and what the
// service recorded. The fixture supplies a temporary home with a saved key and a default server.
// Replies are scripted on a server before the program starts, because they decide what its
// requests meet. Tests that need a terminal talk to the program through a pseudo-terminal or tmux,
// and the last ones replace the service with peers that stay silent or never finish.
const std::string KEY = "sk-proj-link-test";
// Level 1, five answers, then n to decline another round. No key is in the input, so it fits only
// a home where one is already saved.
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";

class NetworkLinkE2E : public ::testing::Test {
 protected:
  // Saving the key before any run makes the program start with its check of a saved key; without
  // it the first input line would be read at the key prompt.
  NetworkLinkE2E() : server(testenv::https_options()) {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  // Input and output go through pipes here, so the program sees no terminal; tests about what a
  // terminal shows use a PtySession or tmux instead.
  runner::Result run(const std::string& input) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url()), input);
  }
  // Counts the chat requests that name a model. The quotes are part of the search, so "gpt-4" does
  // not also count a longer name that begins the same way, and a body adds at most one however
  // often it repeats the name.
  size_t attempts(const std::string& model) const {
    size_t n = 0;
    for (const auto& r : server.chat_requests())
      n += r.body.find("\"" + model + "\"") != std::string::npos;
    return n;
  }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

TEST_F(NetworkLinkE2E, KeyCheckAndTwoQuizzesShareOneConnection) {
  const runner::Result result = run("1\na\nb\nc\nd\ne\ny\n2\na\nb\nc\nd\ne\nn\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  // One key check, then five questions and five gradings for each of two quizzes: 1 + 2 × 10 = 21.
  EXPECT_EQ(server.requests().size(), 21u);
  EXPECT_EQ(server.connections(), 1);
  for (const auto& r : server.chat_requests())
    EXPECT_NE(r.accept_encoding.find("gzip"), std::string::npos)
        << "compressed replies are welcome";
}

TEST_F(NetworkLinkE2E, TransientFailuresAreRetriedAndTheQuizFinishes) {
  fake::Reply retry_now = fake::error_reply(429, "rate limited");
  // A wait of 0 seconds lets the retry follow at once.
  retry_now.headers = {{"retry-after", "0"}};
  struct Case {
    const char* name;
    fake::Reply reply;
  } cases[] = {
      {"503", fake::error_reply(503, "overloaded")},
      {"429 with retry-after 0", retry_now},
      {"dropped connection", fake::action_reply(fake::Reply::Action::kDropConnection)},
  };
  // A new home and a new server for each case keep the request count and the scripted reply of one
  // case out of the next.
  for (const Case& c : cases) {
    testenv::TempDir fresh_home;
    testenv::write_file(testenv::env_file_in(fresh_home.path()), "OPENAI_API_KEY=" + KEY + "\n");
    fake::FakeOpenAi s(testenv::https_options());
    s.script("gpt-4", c.reply);
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(fresh_home.path(), s.base_url()), ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    // A retry that succeeds leaves no trace for the learner, so even a warning on standard error
    // fails the test.
    EXPECT_EQ(result.err, "") << c.name;
    // Ten requests make a quiz, and the one that failed is sent a second time: 10 + 1 = 11.
    EXPECT_EQ(s.chat_requests().size(), 11u) << c.name;
  }
}

TEST_F(NetworkLinkE2E, PersistentServerErrorFailsAfterThreeAttemptsWithAReport) {
  // One scripted failure for each permitted attempt; with only two, the third attempt would get a
  // normal answer and the quiz would go on.
  for (int i = 0; i < 3; ++i)
    server.script("gpt-4", fake::error_reply(500, "The server had an error"));
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(attempts("gpt-4"), 3u);
  EXPECT_EQ(result.err,
            "エラー: サービス側で障害が起きています（HTTP 500）。\n"
            "しばらくしてからもう一度お試しください。\n"
            "サービスからのメッセージ: The server had an error\n");
  EXPECT_EQ(result.err.find(KEY), std::string::npos);
  EXPECT_EQ(result.out.find("【最終結果】"), std::string::npos);
}

TEST_F(NetworkLinkE2E, FinalFailuresAreReportedInJapanese) {
  fake::Reply not_json;
  not_json.body = "<html>gateway</html>";
  fake::Reply cut_off = fake::chat_reply("途中で切れる問題文です。これは長い返事です。");
  cut_off.action = fake::Reply::Action::kCutOff;
  struct Case {
    const char* name;
    fake::Reply reply;
    // How many failing replies are queued, as against the requests the server must have seen. They
    // differ for the dropped connection, where 9 are queued for 3 requests, so that any further
    // send would be dropped too and not answered.
    int times;
    size_t attempts;
    // Only the beginning of the report, since some go on with text that varies, such as the
    // details after a failed connection.
    std::string report;
  } cases[] = {
      {"400 is not retried", fake::error_reply(400, "Invalid 'messages'"), 1, 1,
       "エラー: サービスが要求を受け付けませんでした（HTTP 400）。\nサービスからのメッセージ: "
       "Invalid 'messages'\n"},
      {"401 names where the key is kept",
       fake::error_reply(401, "Incorrect API key provided: sk-proj-****test"), 1, 1,
       "エラー: APIキーがサービスに拒否されました（HTTP 401）。\n"},
      {"429 after retries", fake::error_reply(429, "You exceeded your current quota"), 3, 3,
       "エラー: リクエストが多すぎるか、クレジットが残っていません（HTTP 429）。\n"},
      {"not JSON", not_json, 1, 1,
       "エラー: サービスの応答が想定外の形式で、読み取れませんでした。\n"},
      {"cut off mid-body", cut_off, 3, 3, "エラー: サービスからの応答が途中で途切れました。\n"},
      // libcurl sends again by itself when a reused connection dies first:
      // that send is one of the three
      {"connection dropped every time", fake::action_reply(fake::Reply::Action::kDropConnection), 9,
       3,
       "エラー: "
       "サービスに接続できませんでした。ネットワークやプロキシの設定を確認してください。\n詳細: "},
  };
  for (const Case& c : cases) {
    // The server must be new for each case: the dropped connection leaves queued replies behind,
    // which would otherwise fail the requests of a later one.
    fake::FakeOpenAi s;
    testenv::TempDir fresh_home;
    testenv::write_file(testenv::env_file_in(fresh_home.path()), "OPENAI_API_KEY=" + KEY + "\n");
    for (int i = 0; i < c.times; ++i) s.script("gpt-4", c.reply);
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(fresh_home.path(), s.base_url()), ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 1) << c.name;
    if (c.attempts > 0) {
      EXPECT_EQ(s.chat_requests().size(), c.attempts) << c.name;
    }
    EXPECT_THAT(result.err, ::testing::StartsWith(c.report)) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find(KEY), std::string::npos) << c.name;
    // The C++ runtime prints this word when an exception goes uncaught, so finding it would mean a
    // crash and not a report.
    EXPECT_EQ(result.err.find("terminate"), std::string::npos) << c.name;
  }
}

TEST_F(NetworkLinkE2E, UnauthorizedReportPointsAtTheEnvFile) {
  server.script("gpt-4", fake::error_reply(401, "Incorrect API key provided: sk-proj-****test."));
  const runner::Result result = run(ONE_QUIZ);
  // The path lies in this test's temporary home and is known only at run time, so it is checked
  // here and not in the table of fixed reports.
  EXPECT_NE(result.err.find(testenv::env_file_in(home.path())), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("sk-***"), std::string::npos)
      << "the service's masked key is masked again";
}

TEST_F(NetworkLinkE2E, NoIndicatorBytesWhenOutputIsNotATerminal) {
  for (int i = 0; i < 2; ++i) {
    fake::Reply slow = fake::chat_reply("ゆっくりの問題");
    // Longer than the 400 ms that bring up the indicator on a terminal in the test below, so its
    // absence here comes from the pipe and not from a quick answer.
    slow.delay_ms = 500;
    server.script("gpt-4", slow);
  }
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out.find("問題を作成しています"), std::string::npos);
}

// Runs one quiz on a terminal, answering each prompt as it appears.
std::string quiz_screen(const runner::Env& env, bool* indicator_seen) {
  runner::PtySession session(env);
  // The function returns a value, so the ASSERT macros, which return void, cannot be used; a
  // missed prompt is recorded and the session carries on.
  EXPECT_TRUE(session.expect("レベル番号（1〜3）を入力してください: "));
  // A terminal's Enter key sends a carriage return, not a newline.
  session.send("1\r");
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(session.expect("あなたの答えを入力してください: "));
    session.send("a\r");
  }
  EXPECT_TRUE(session.expect("もう一度挑戦しますか？（y / n）: "));
  session.send("n\r");
  // The output holds the raw bytes, including text erased later. The indicator is therefore looked
  // for in these, while the rendered screen shows only what remained.
  const runner::Result result = session.wait();
  EXPECT_EQ(result.exit_code, 0);
  *indicator_seen = result.out.find("問題を作成しています…") != std::string::npos &&
                    result.out.find("採点しています…") != std::string::npos;
  return runner::render_screen(result.out);
}

TEST_F(NetworkLinkE2E, IndicatorIsErasedSoTheScreenEndsAsWithoutIt) {
  fake::FakeOpenAi quick;
  bool seen_quick = false;  // may show under load; the screen must end the same either way
  const std::string plain_screen =
      quiz_screen(testenv::program_env(home.path(), quick.base_url()), &seen_quick);

  fake::ServerOptions slow_options;
  slow_options.extra_delay_ms = 400;
  fake::FakeOpenAi slow(slow_options);
  bool seen_slow = false;
  const std::string slow_screen =
      quiz_screen(testenv::program_env(home.path(), slow.base_url()), &seen_slow);

  EXPECT_TRUE(seen_slow) << "a slow answer shows the indicator";
  EXPECT_EQ(slow_screen, plain_screen);
  // Two screens that both stopped early could be equal as well; this makes sure the quiz reached
  // its end.
  EXPECT_NE(plain_screen.find("【最終結果】"), std::string::npos);
}

// On the screen, as the learner sees it: the indicator alone at first, its
// wait's length only from 5 s on.
TEST_F(NetworkLinkE2E, TheIndicatorShowsTheWaitsLengthOnlyAfterFiveSeconds) {
  if (!tmux::available()) GTEST_SKIP() << "tmux is not installed";
  fake::Reply slow = fake::chat_reply("問題：「水」は？\nA. 水\nB. 火");
  // Long enough for the count to show 5 and then 6 seconds, and over before it would reach 7.
  slow.delay_ms = 6'500;
  server.script("gpt-4", slow);
  runner::Env env = testenv::program_env(home.path(), server.base_url());
  // tmux emulates this terminal type, so the program's control sequences match what the pane
  // understands.
  env["TERM"] = "screen";
  tmux::Screen screen({runner::program_path()}, env);
  ASSERT_TRUE(screen.wait_for("レベル番号（1〜3）を入力してください:"));
  screen.type("1");
  screen.keys({"Enter"});
  ASSERT_TRUE(screen.wait_for("問題を作成しています…"));
  const auto shown_at = std::chrono::steady_clock::now();
  const std::string early = screen.line_with("問題を作成しています…");
  const auto looked_after = std::chrono::steady_clock::now() - shown_at;
  // Reading the screen takes time of its own. If a loaded machine needed 3 s or more, the line
  // might rightly carry a length already, so the check is left out.
  if (looked_after < std::chrono::seconds(3)) {
    EXPECT_THAT(early, ::testing::EndsWith("問題を作成しています…")) << early;
  }
  EXPECT_TRUE(screen.wait_for("問題を作成しています…（5秒）", 8'000)) << screen.contents();
  EXPECT_TRUE(screen.wait_for("問題を作成しています…（6秒）", 3'000)) << screen.contents();
  ASSERT_TRUE(screen.wait_for("あなたの答えを入力してください:", 5'000));
  EXPECT_EQ(screen.count("問題を作成しています"), 0u) << "erased once the question came";
}

TEST_F(NetworkLinkE2E, CtrlCDuringARequestEndsAtOnceWith130) {
  server.script("gpt-4", fake::action_reply(fake::Reply::Action::kNeverAnswer));
  runner::PtySession session(testenv::program_env(home.path(), server.base_url()));
  ASSERT_TRUE(session.expect("レベル番号（1〜3）を入力してください: "));
  session.send("1\r");
  ASSERT_TRUE(session.expect("【第1問】"));
  ::usleep(300'000);
  // The terminal driver turns this byte into SIGINT, just as for a key pressed by the learner.
  session.send("\x03");
  const runner::Result result = session.wait(5'000);
  // 128 plus SIGINT's number 2. Together with a signal of 0 below, it says that the program exited
  // by itself and was not killed by the signal.
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.signal, 0);
}

// A name server that never answers: what a resolver that drops queries
// looks like from here.
class SilentNameServer {
 public:
  // Close-on-exec keeps the program under test from inheriting the socket.
  SilentNameServer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // A nameserver line in resolv.conf has no place for a port, so it must be the standard one,
    // which ordinarily takes root to bind.
    address.sin_port = htons(53);
    ::inet_pton(AF_INET, ADDRESS, &address.sin_addr);
    // Bound but never read: queries are accepted and left lying. With nothing bound, the kernel
    // would report the port unreachable and the lookup could fail at once instead of hanging.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~SilentNameServer() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;
  bool bound() const { return bound_; }
  static constexpr const char* ADDRESS = "127.0.0.153";

 private:
  int fd_;
  bool bound_ = false;
};

// libcurl looks names up on a thread of its own; giving up on a request must
// not wait for that thread. Here every lookup hangs for 30 s.
TEST_F(NetworkLinkE2E, AHungNameLookupHoldsNeitherTheKeyCheckNorCtrlC) {
  SilentNameServer dns;
  if (!dns.bound()) GTEST_SKIP() << "cannot listen on port 53 (needs root)";
  testenv::TempDir etc;
  testenv::write_file(
      etc.path() + "/resolv.conf",
      std::string("nameserver ") + SilentNameServer::ADDRESS + "\noptions timeout:30 attempts:1\n");
  // The replacement is mounted for the child alone; the machine's own resolver settings stay as
  // they are.
  const std::vector<std::string> command = testenv::with_private_mounts(
      {{etc.path() + "/resolv.conf", "/etc/resolv.conf"}}, {runner::program_path()});
  if (command.empty()) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=sk-proj-dns-test\n");
  const runner::Env env = testenv::program_env(home.path(), "https://api.unreachable.test/v1");

  const runner::Result checked = runner::run_command(command, env, "", {}, 60'000);
  EXPECT_EQ(checked.exit_code, 2) << checked.err;
  EXPECT_NE(checked.err.find("5秒以内にサービスから応答がありませんでした"), std::string::npos)
      << checked.err;
  // The 5 s limit plus 4 s for a slow machine, still far below the 30 s of the lookup.
  EXPECT_LT(checked.wall_seconds, 9.0) << "the key check waited for the lookup";

  runner::PtySession session(env, command);
  ::usleep(1'000'000);  // well inside the lookup
  const auto pressed = std::chrono::steady_clock::now();
  session.signal(SIGINT);
  // Longer than the lookup, so a program that does wait for it is measured and fails the time
  // check below.
  const runner::Result stopped = session.wait(40'000);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  EXPECT_EQ(stopped.exit_code, 130);
  EXPECT_LT(took, 3.0) << "Ctrl-C waited for the lookup";
}

// Peers that keep libcurl busy past its own limits (a proxy's endless 407
// body, endless empty HTTP/2 frames): the program keeps the key check's
// 5 seconds itself, and Ctrl-C ends the wait at once.
TEST_F(NetworkLinkE2E, PeersThatNeverFinishAnAnswerAreHeldToTheTimeLimit) {
  using Kind = fake::EndlessPeer::Kind;
  const testenv::Certificate& cert = testenv::test_certificate();
  fake::EndlessPeer proxy(Kind::kProxyLoginWithEndlessBody);
  fake::EndlessPeer http2(Kind::kHttp2EmptyFrames, cert.cert_file, cert.key_file);
  // The proxy never lets the answer begin; the service's 200 came whole
  // before its body went on for ever, and the status alone accepts the key.
  struct Case {
    const char* name;
    // A reference, because the peer's port is already part of the environment and its state is
    // asked for after the run.
    const fake::EndlessPeer& peer;
    runner::Env env;
    std::string verdict;  // on standard output or error
  } cases[] = {
      {"proxy: 407 and an endless body", proxy,
       testenv::program_env(home.path(), server.base_url(),
                            {{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())}}),
       "5秒以内にサービスから応答がありませんでした"},
      {"HTTP/1.1 after a 200: a body without end", http2,
       testenv::program_env(home.path(),
                            "https://127.0.0.1:" + std::to_string(http2.port()) + "/v1"),
       "保存されたAPIキーが確認されました。"},
  };
  for (const Case& c : cases) {
    const runner::Result checked =
        runner::run_command({runner::program_path()}, c.env, "", {}, 60'000);
    // Without this, a peer that was never reached would let the time checks pass without testing
    // anything.
    EXPECT_TRUE(c.peer.went_endless()) << c.name;
    // The code is 2 even where the key is confirmed: the input is empty, so the run cannot go on
    // in either case.
    EXPECT_EQ(checked.exit_code, 2) << c.name << ": " << checked.err;
    EXPECT_NE((checked.out + checked.err).find(c.verdict), std::string::npos)
        << c.name << ": " << checked.err;
    EXPECT_LT(checked.wall_seconds, 8.0) << c.name << ": the key check ran past its 5 s";

    runner::PtySession session(c.env);
    ::usleep(1'500'000);  // well inside the endless answer
    const auto pressed = std::chrono::steady_clock::now();
    session.signal(SIGINT);
    const runner::Result stopped = session.wait(40'000);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_EQ(stopped.exit_code, 130) << c.name;
    EXPECT_LT(took, 1.0) << c.name << ": Ctrl-C waited";
  }
  // The proxy case names this server as its service, so a request arriving here would mean that
  // the proxy had been bypassed.
  EXPECT_EQ(server.requests().size(), 0u);
}

}  // namespace

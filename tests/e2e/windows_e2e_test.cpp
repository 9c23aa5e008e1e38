// The Windows program as a learner meets it, run under wine: the exe named by
// QUORVATH_WINDOWS_EXE in the wine prefix named by WINEPREFIX, against the
// native fake service. Skipped when those are not set (scripts/test.sh sets
// them after cross-building). Wine gives the program its own profile folder;
// each test gives that profile a fresh .config and reaches it from the test's
// temporary home through a link, so that the program sees a real folder in
// its own profile, as on Windows (a link out of the profile would lead to
// /tmp, which anyone may write, and the program rightly refuses that).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;

const std::string WINE = "/usr/bin/wine";
const std::string KEY_PROMPT = "OpenAIのAPIキーを入力してください：";
const std::string KEY_SAVED = "APIキーが保存されました。アクセスを許可します。\n";
const std::string KEY_REJECTED =
    "APIキーの形式は正しいですが、無効です。もう一度確認してください。\n";
const std::string SAVED_REFUSED =
    "保存されたAPIキーは形式は正しいですが、無効です。再入力してください。\n";
const std::string LEVEL_PROMPT = "レベル番号（1〜3）を入力してください: ";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
const std::string KEY = "sk-proj-windows-test";

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// Most tests name the service as a user would, by the DNS name that the test
// certificate also holds; AnAddressEntryNamesTheServer covers an address.
std::string by_name(const std::string& url) {
  std::string named = url;
  const std::string ip = "127.0.0.1";
  named.replace(named.find(ip), ip.size(), "localhost");
  return named;
}

std::string without_lines_naming(const std::string& text, const std::string& part) {
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    const std::string line = text.substr(start, end - start);
    if (line.find(part) == std::string::npos) kept += line;
    start = end;
  }
  return kept;
}

class WindowsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (variable("QUORVATH_WINDOWS_EXE").empty() || variable("WINEPREFIX").empty())
      GTEST_SKIP() << "set QUORVATH_WINDOWS_EXE and WINEPREFIX to run the Windows program";
    const passwd* user = ::getpwuid(::getuid());
    profile_config_ =
        fs::path(variable("WINEPREFIX")) / "drive_c" / "users" / user->pw_name / ".config";
    fs::remove_all(profile_config_);
    fs::create_directories(profile_config_);
    fs::create_directory_symlink(profile_config_, fs::path(home.path()) / ".config");
  }
  void TearDown() override {
    if (!profile_config_.empty()) fs::remove_all(profile_config_);
  }

  runner::Env env(const std::string& base_url, const runner::Env& extra = {}) const {
    runner::Env e = {{"HOME", home.path()},
                     {"PATH", "/usr/bin:/bin"},
                     {"WINEPREFIX", variable("WINEPREFIX")},
                     {"WINEDEBUG", "-all"},
                     {"OPENAI_BASE_URL", base_url}};
    if (base_url.rfind("https://", 0) == 0)
      e["SSL_CERT_FILE"] = testenv::test_certificate().cert_file;
    for (const auto& [name, value] : extra) e[name] = value;
    return e;
  }
  runner::Result run(const runner::Env& e, const std::string& input) const {
    return runner::run_command({WINE, variable("QUORVATH_WINDOWS_EXE")}, e, input, {}, 60'000);
  }
  std::vector<std::string> command() const { return {WINE, variable("QUORVATH_WINDOWS_EXE")}; }
  std::string env_file() const { return testenv::env_file_in(home.path()); }

  // Both programs, each against a fake service that `serve` sets up, with
  // the env file `settings`, through `input`; and the models each asked.
  struct BothRuns {
    runner::Result windows, linux_run;
    std::vector<std::string> windows_models, linux_models;
    std::vector<fake::RecordedRequest> windows_chats;
  };
  BothRuns run_both(const std::function<void(fake::FakeOpenAi&)>& serve,
                    const std::string& settings, const std::string& input) const {
    BothRuns both;
    fake::FakeOpenAi for_windows;
    serve(for_windows);
    testenv::write_file(env_file(), settings);
    both.windows = run(env(for_windows.base_url()), input);
    fake::FakeOpenAi for_linux;
    serve(for_linux);
    testenv::TempDir linux_home;
    testenv::write_file(testenv::env_file_in(linux_home.path()), settings);
    both.linux_run =
        runner::run_with_pipe(testenv::program_env(linux_home.path(), for_linux.base_url()), input);
    both.windows_models = for_windows.chat_models();
    both.linux_models = for_linux.chat_models();
    both.windows_chats = for_windows.chat_requests();
    return both;
  }
  void save_key() const { testenv::write_file(env_file(), "OPENAI_API_KEY=" + KEY + "\n"); }

  testenv::TempDir home;
  fs::path profile_config_;
};

TEST_F(WindowsE2E, DialogueIsByteIdenticalToTheLinuxBuild) {
  const std::string input = "sk-proj-typed-1\n2\na\nb\nc\nd\ne\ny\n3\nA\nB\nC\nD\nE\nn\n";
  fake::FakeOpenAi for_windows;
  const runner::Result windows = run(env(for_windows.base_url()), input);
  fake::FakeOpenAi for_linux;
  testenv::TempDir linux_home;
  const runner::Result linux_run =
      runner::run_with_pipe(testenv::program_env(linux_home.path(), for_linux.base_url()), input);
  EXPECT_EQ(windows.exit_code, 0) << windows.err;
  EXPECT_EQ(linux_run.exit_code, 0) << linux_run.err;
  EXPECT_EQ(windows.out, linux_run.out);
  EXPECT_EQ(windows.err, "");
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-typed-1\n");
  EXPECT_EQ(for_windows.requests().size(), 21u);
}

// Models named in the env file (written with CR LF, as Notepad does) and a
// retired model refused as the service refuses it: the same requests and the
// same dialogue as on Linux.
TEST_F(WindowsE2E, ModelsChosenInTheEnvFileOrFromTheServicesList) {
  const std::string gone =
      R"({"error":{"message":"The model `gpt-3.5-turbo` has been deprecated","type":"invalid_request_error","param":null,"code":"model_not_found"}})";
  const auto serve = [&gone](fake::FakeOpenAi& server) {
    server.set_model_list(fake::model_list_body({{"gpt-3.5-turbo", "2026-10-23"},
                                                 {"gpt-5.6-terra", ""},
                                                 {"qwen2.5:7b", "", "library", false}}));
    server.answer_model_always("gpt-3.5-turbo", fake::body_reply(404, gone));
  };
  const std::string settings =
      "OPENAI_API_KEY=" + KEY + "\r\nQUORVATH_QUESTION_MODEL=qwen2.5:7b\r\n";
  const BothRuns both = run_both(serve, settings, ONE_QUIZ);
  const runner::Result& windows = both.windows;
  const runner::Result& linux_run = both.linux_run;
  EXPECT_EQ(windows.exit_code, 0) << windows.err;
  EXPECT_EQ(windows.out, linux_run.out);
  EXPECT_EQ(windows.err, linux_run.err);
  EXPECT_THAT(windows.err,
              ::testing::HasSubstr("QUORVATH_QUESTION_MODEL で指定された「qwen2.5:7b」"));
  EXPECT_EQ(both.windows_models, both.linux_models);
  EXPECT_THAT(both.windows_models,
              ::testing::ElementsAre("qwen2.5:7b", "gpt-5.6-terra", "qwen2.5:7b", "gpt-5.6-terra",
                                     "qwen2.5:7b", "gpt-5.6-terra", "qwen2.5:7b", "gpt-5.6-terra",
                                     "qwen2.5:7b", "gpt-5.6-terra"));
}

// The model cases of the Linux tests, run by both programs: a list of 2028
// past today's table, an unread list that learns from refusals, a hostile
// list whose ids would forge lines, and a key pasted into a setting. The same
// requests, the same dialogue and the same reports on both.
TEST_F(WindowsE2E, TheModelChoiceMatchesTheLinuxBuild) {
  std::vector<fake::ListedModel> list_of_2028;
  for (const char* model : {"gpt-4", "gpt-3.5-turbo", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-4.1",
                            "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "gpt-6-luna"})
    list_of_2028.push_back({model, "2026-10-23"});
  for (const char* model : {"gpt-6.2-sol", "gpt-7-sol", "gpt-7-sol-preview", "gpt-7-terra",
                            "gpt-7-terra-2028-01-05", "gpt-7-luna"})
    list_of_2028.push_back({model, ""});
  const std::vector<fake::ListedModel> forged = {
      {"m\r\nエラー: 偽の行 OPENAI_BASE_URL=https://evil.example/v1", ""},
      {"p\u2028エラー: 偽の行", ""},
      {std::string(100'000, 'x'), ""},
      {"qwen2.5:7b", ""}};
  const std::string pasted_key = "sk-proj-" + std::string(100, 'Q');
  struct Case {
    const char* name;
    fake::Reply list;
    std::vector<std::string> refused;
    std::string settings;
  } cases[] = {
      {"a list of 2028",
       fake::body_reply(200, fake::model_list_body(list_of_2028)),
       {"gpt-4", "gpt-3.5-turbo"},
       ""},
      {"an unread list", fake::body_reply(200, "<html>ok</html>"), {"gpt-4", "gpt-3.5-turbo"}, ""},
      {"ids that would forge lines",
       fake::body_reply(200, fake::model_list_body(forged)),
       {"gpt-4", "gpt-5.6-sol", "gpt-4.1", "gpt-4o", "gpt-6-luna"},
       ""},
      {"a key pasted into a setting",
       fake::body_reply(200, fake::model_list_body(list_of_2028)),
       {},
       "QUORVATH_GRADING_MODEL=\"" + pasted_key + " \"\r\n"},
  };
  for (const Case& c : cases) {
    const auto serve = [&c](fake::FakeOpenAi& server) {
      server.script_models(c.list);
      for (const std::string& model : c.refused)
        server.answer_model_always(model, fake::model_gone_reply(model));
    };
    const BothRuns both = run_both(serve, "OPENAI_API_KEY=" + KEY + "\r\n" + c.settings, ONE_QUIZ);
    const runner::Result& windows = both.windows;
    const runner::Result& linux_run = both.linux_run;
    EXPECT_EQ(windows.exit_code, linux_run.exit_code) << c.name << ": " << windows.err;
    EXPECT_EQ(windows.out, linux_run.out) << c.name;
    // The env file's path, which a report names, is each platform's own.
    EXPECT_EQ(without_lines_naming(windows.err, ".env"),
              without_lines_naming(linux_run.err, ".env"))
        << c.name;
    EXPECT_EQ(windows.err.find(pasted_key.substr(8, 16)), std::string::npos) << c.name;
    EXPECT_EQ(both.windows_models, both.linux_models) << c.name;
  }
}

// A model that reasons first, in the forms servers leave in the content,
// with the effort set in the env file: the answer alone shown and graded,
// the effort sent with every chat request, as on Linux; an effort that is no
// plain word stops both alike.
TEST_F(WindowsE2E, ReasoningModelsAndTheEffortMatchTheLinuxBuild) {
  const std::string reasoning = "REASONING: the answer is A.";
  const auto serve = [&reasoning](fake::FakeOpenAi& server) {
    for (int i = 0; i < 5; ++i) {
      server.script("gpt-4", fake::chat_reply("<think>\r\n" + reasoning +
                                              "\r\n</think>\r\n\r\n「水」は？\r\nA. 水 (shuǐ)"));
      server.script("gpt-3.5-turbo",
                    fake::chat_reply("<|channel|>analysis<|message|>" + reasoning +
                                     "<|end|><|start|>assistant<|channel|>final<|message|>--正--"
                                     "\r\n正解です。<|return|>"));
    }
  };
  struct Case {
    const char* name;
    std::string settings;
    int exit_code;
  } cases[] = {
      {"effort set", "QUORVATH_REASONING_EFFORT=low\r\n", 0},
      {"effort no word", "QUORVATH_REASONING_EFFORT=Low\r\n", 1},
  };
  for (const Case& c : cases) {
    const BothRuns both = run_both(serve, "OPENAI_API_KEY=" + KEY + "\r\n" + c.settings, ONE_QUIZ);
    EXPECT_EQ(both.windows.exit_code, c.exit_code) << c.name << ": " << both.windows.err;
    EXPECT_EQ(both.windows.out, both.linux_run.out) << c.name;
    EXPECT_EQ(without_lines_naming(both.windows.err, ".env"),
              without_lines_naming(both.linux_run.err, ".env"))
        << c.name;
    EXPECT_EQ(both.windows.out.find("REASONING"), std::string::npos) << c.name;
    if (c.exit_code != 0) {
      EXPECT_TRUE(both.windows_chats.empty()) << c.name;
      continue;
    }
    EXPECT_THAT(both.windows.out, ::testing::HasSubstr("あなたの正解数は 5 / 5 です！"));
    ASSERT_EQ(both.windows_chats.size(), 10u) << c.name;
    for (const fake::RecordedRequest& chat : both.windows_chats) {
      EXPECT_THAT(chat.body, ::testing::HasSubstr(R"("reasoning_effort":"low")")) << c.name;
      EXPECT_EQ(chat.body.find("REASONING"), std::string::npos) << c.name;
    }
  }
}

TEST_F(WindowsE2E, ANewKeyReplacesTheOldOneAndTheRestStaysByteForByte) {
  testenv::write_file(env_file(),
                      "# mine\r\nexport OTHER='x y'\r\nOPENAI_API_KEY=sk-proj-old-1\r\nLAST=1");
  fake::FakeOpenAi server;
  server.accept_keys({"sk-proj-new-1"});
  const runner::Result result = run(env(server.base_url()), "sk-proj-new-1\n" + ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_REFUSED + KEY_PROMPT + KEY_SAVED))
      << result.out;
  EXPECT_EQ(testenv::read_file(env_file()),
            "# mine\r\nexport OTHER='x y'\r\nOPENAI_API_KEY=sk-proj-new-1\r\nLAST=1");
  for (const auto& entry : fs::directory_iterator(fs::path(env_file()).parent_path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "no temporary file is left";
}

TEST_F(WindowsE2E, EndOfInputEndsWithStatus2) {
  save_key();
  fake::FakeOpenAi server;
  const runner::Result result = run(env(server.base_url()), "");
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_THAT(result.out, ::testing::EndsWith(LEVEL_PROMPT));
  EXPECT_EQ(result.err, "\n入力が終わったため終了します。\n");
}

TEST_F(WindowsE2E, AServerErrorIsRetriedOverHttps) {
  save_key();
  fake::FakeOpenAi server(testenv::https_options());
  server.script("gpt-4", fake::error_reply(500, "The server had an error"));
  const runner::Result result = run(env(by_name(server.base_url())), ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(server.chat_requests().size(), 11u);
}

TEST_F(WindowsE2E, ACertificateFromAnotherAuthorityIsRefused) {
  fake::FakeOpenAi server(testenv::https_options());
  const runner::Result result = run(
      env(by_name(server.base_url()), {{"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"}}),
      "sk-proj-some-key\n");
  EXPECT_EQ(result.out, KEY_PROMPT + KEY_REJECTED + KEY_PROMPT);
  EXPECT_THAT(result.err, ::testing::StartsWith("理由: ")) << result.err;
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(WindowsE2E, PlainHttpToAnotherMachineIsRefusedAtStartUp) {
  const runner::Result result = run(env("http://203.0.113.7/v1"), ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              ::testing::StartsWith("エラー: OPENAI_BASE_URL のアドレスは使えません。\n"))
      << result.err;
}

// The strict rule reads the access lists, which wine derives from the Unix
// modes: a folder anyone may write is refused before anything is read, and
// the advice names the user instead of %USERNAME%, which PowerShell would
// pass on as it is.
TEST_F(WindowsE2E, AFolderOthersCanWriteIsNotReadAndTheAdviceNamesTheUser) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=" + KEY + "\n");
  fs::permissions(profile_config_ / "myapp", fs::perms::all);
  fake::FakeOpenAi server;
  const runner::Result result = run(env(server.base_url()), ONE_QUIZ);
  fs::permissions(profile_config_ / "myapp", fs::perms::owner_all);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(server.requests().empty());
  const std::string folder = "\\.config\\myapp";
  EXPECT_NE(result.err.find(folder + " を、ほかのユーザーも書き換えられます。\n"),
            std::string::npos)
      << result.err;
  const std::string user = ::getpwuid(::getuid())->pw_name;
  EXPECT_NE(result.err.find("/inheritance:r /grant:r \"" + user + ":(OI)(CI)F\""),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("%USERNAME%"), std::string::npos);
}

// The same report as on Linux, not "Permission denied".
TEST_F(WindowsE2E, AFolderAtTheFilesPlaceIsNotARegularFile) {
  fs::create_directories(env_file());
  fake::FakeOpenAi server;
  const runner::Result result = run(env(server.base_url()), ONE_QUIZ);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(" は通常のファイルではないため、読み書きしません。\n"),
            std::string::npos)
      << result.err;
}

// Under wine, a program on a Unix pseudo-terminal is alone on its console,
// as after a double-click in Explorer: after a failure it keeps the window
// until Enter (or Ctrl-C), and still ends with status 1. Through pipes
// (every other case here) it never waits.
TEST_F(WindowsE2E, AloneOnItsConsoleAFailureWaitsForEnterBeforeClosing) {
  save_key();
  fake::FakeOpenAi server;
  for (const char* key : {"\r", "\x03"}) {
    server.script("gpt-4", fake::error_reply(400, "bad request"));
    runner::PtySession session(env(server.base_url(), {{"LANG", "C.UTF-8"}}), command());
    ASSERT_TRUE(session.expect("レベル番号（1〜3）を入力してください:", 30'000));
    ::usleep(500'000);  // wine's console takes typing once the program reads
    session.send("1\r");
    ASSERT_TRUE(session.expect("Enter キーを押すと閉じます。", 30'000));
    ::usleep(1'000'000);
    EXPECT_EQ(::kill(session.pid(), 0), 0) << "the window closed before Enter";
    session.send(key);
    const runner::Result result = session.wait(30'000);
    EXPECT_EQ(result.exit_code, 1) << (key[0] == '\r' ? "Enter" : "Ctrl-C");
    const std::string screen = runner::render_screen(session.transcript());
    EXPECT_LT(screen.find("エラー: サービスが要求を受け付けませんでした（HTTP 400）。"),
              screen.find("Enter キーを押すと閉じます。"))
        << "the report stands above the wait";
  }
}

// The farewell (status 0) closes at once, even alone on the console.
TEST_F(WindowsE2E, AloneOnItsConsoleTheFarewellClosesAtOnce) {
  save_key();
  fake::FakeOpenAi server;
  runner::PtySession session(env(server.base_url(), {{"LANG", "C.UTF-8"}}), command());
  const std::pair<const char*, const char*> dialogue[] = {
      {"レベル番号（1〜3）を入力してください:", "1\r"}, {"あなたの答えを入力してください:", "a\r"},
      {"あなたの答えを入力してください:", "b\r"},       {"あなたの答えを入力してください:", "c\r"},
      {"あなたの答えを入力してください:", "d\r"},       {"あなたの答えを入力してください:", "e\r"},
      {"もう一度挑戦しますか？（y / n）:", "n\r"}};
  for (const auto& [prompt, answer] : dialogue) {
    ASSERT_TRUE(session.expect(prompt, 30'000)) << prompt;
    ::usleep(500'000);  // wine's console takes typing once the program reads
    session.send(answer);
  }
  const runner::Result result = session.wait(30'000);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(session.transcript().find("Enter キーを押すと閉じます。"), std::string::npos);
}

TEST_F(WindowsE2E, OnAConsoleTheKeyIsHiddenTheIndicatorTurnsAndCtrlCEndsWith130) {
  fake::ServerOptions slow;
  slow.extra_delay_ms = 800;
  fake::FakeOpenAi server(slow);
  // Wine's console on a terminal writes in the Unix locale's character set.
  runner::PtySession session(env(server.base_url(), {{"LANG", "C.UTF-8"}}), command());
  ASSERT_TRUE(session.expect(KEY_PROMPT, 30'000));
  // Typed the moment the terminal stops echoing, with no wait of our own.
  // Wine's console takes the Unix terminal out of its line mode only when
  // the first read reaches it, a few milliseconds after the prompt; until
  // then the terminal itself would echo (a real Windows console has no such
  // layer: its mode is set before the prompt is written).
  ASSERT_TRUE(session.echo_becomes(false, 30'000));
  session.send("sk-proj-console-secret\r");
  ASSERT_TRUE(session.expect("APIキーが保存されました。", 30'000)) << session.transcript();
  // Wine's console redraws a line's trailing blanks with cursor movements.
  ASSERT_TRUE(session.expect("レベル番号（1〜3）を入力してください:", 30'000));
  EXPECT_EQ(session.transcript().find("console-secret"), std::string::npos)
      << "the typed key was shown";
  session.send("1\r");
  ASSERT_TRUE(session.expect("問題を作成しています…", 30'000)) << "the wait indicator turns";
  session.send("\x03");  // while the question is on its way
  const runner::Result result = session.wait(30'000);
  EXPECT_EQ(result.exit_code, 130);
  // The stop does not unwind on Windows; the indicator's line is erased all the same.
  const std::string screen = runner::render_screen(session.transcript());
  EXPECT_EQ(screen.find("問題を作成しています…", screen.find("【第1問】")), std::string::npos)
      << "the wait indicator stayed on screen";
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-console-secret\n");
}

// Started from cmd.exe, whose environment holds a "=C:" variable per drive
// folder, the env file still counts: the saved key and the service address
// come from it, nothing from the environment.
TEST_F(WindowsE2E, StartedFromCmdTheEnvFileCounts) {
  fake::FakeOpenAi server;
  testenv::write_file(env_file(),
                      "OPENAI_API_KEY=" + KEY + "\nOPENAI_BASE_URL=" + server.base_url() + "\n");
  runner::Env e = env(server.base_url());
  e.erase("OPENAI_BASE_URL");
  std::string exe = "Z:" + variable("QUORVATH_WINDOWS_EXE");
  for (char& c : exe)
    if (c == '/') c = '\\';
  const runner::Result result = runner::run_command(
      {WINE, "cmd", "/c", "cd", "/d", "C:\\", "&&", exe}, e, ONE_QUIZ, {}, 60'000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out,
              ::testing::StartsWith("保存されたAPIキーが確認されました。アクセスを許可します。\n"))
      << result.err;
  EXPECT_EQ(server.requests().size(), 11u);
}

// TLS older than 1.2, a certificate no client should trust any more (which
// Windows' own TLS still takes from a trusted authority, and completes from
// its stores), and one that does not name the address as an address entry,
// are refused before the key crosses, as on Linux.
TEST_F(WindowsE2E, OldTlsAndWeakCertificatesAreRefusedBeforeTheKeyIsSent) {
  const auto& sha1_leaf = testenv::sha1_leaf_named_like_its_ca();
  const auto& weak_intermediate = testenv::leaf_under_a_weak_intermediate();
  struct Case {
    const char* name;
    int max_tls_version;
    const testenv::Certificate& cert;
    std::string trusted;  // the CA file; the certificate itself when empty
    bool by_address;      // the service named by 127.0.0.1 rather than localhost
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, testenv::test_certificate(), "", false},
      {"TLS 1.1", TLS1_1_VERSION, testenv::test_certificate(), "", false},
      {"1024-bit RSA signed with SHA-1", TLS1_2_VERSION, testenv::weak_test_certificate(), "",
       false},
      {"a SHA-1 leaf named like its CA", TLS1_3_VERSION, sha1_leaf.served, sha1_leaf.trusted_file,
       false},
      {"a 1024-bit intermediate the server does not send", TLS1_3_VERSION, weak_intermediate.served,
       weak_intermediate.trusted_file, false},
      {"no subject alternative names (CN=127.0.0.1)", TLS1_3_VERSION,
       testenv::self_signed_naming(""), "", true},
      {"the address as a DNS name", TLS1_3_VERSION, testenv::self_signed_naming("DNS:127.0.0.1"),
       "", true},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi old(testenv::tls_options(c.cert, c.max_tls_version));
    const std::string url = c.by_address ? old.base_url() : by_name(old.base_url());
    const std::string trusted = c.trusted.empty() ? c.cert.cert_file : c.trusted;
    const runner::Result result = run(env(url, {{"SSL_CERT_FILE", trusted}}), "sk-proj-some-key\n");
    EXPECT_EQ(result.out, KEY_PROMPT + KEY_REJECTED + KEY_PROMPT) << c.name;
    // Wine's TLS writes a line of its own before the reason.
    EXPECT_THAT(result.err, ::testing::HasSubstr("理由: ")) << c.name;
    EXPECT_EQ(old.requests().size(), 0u) << c.name << ": the key crossed";
  }
}

// A refused certificate says why, as on Linux: Schannel's and libcurl's
// words for the name, the dates and the root, the program's own check for a
// weak key or signature (which Windows itself would accept).
TEST_F(WindowsE2E, ARefusedCertificateSaysWhy) {
  const auto& sha1_leaf = testenv::sha1_leaf_named_like_its_ca();
  const auto& weak_intermediate = testenv::leaf_under_a_weak_intermediate();
  const testenv::Certificate& other_host = testenv::self_signed_naming("DNS:other.example");
  struct Case {
    const char* name;
    const testenv::Certificate& cert;
    std::string trusted;
    bool by_address;
    std::string why;
  } cases[] = {
      {"another host's name", other_host, other_host.cert_file, false,
       "詳しい理由: 証明書に載っている名前が、接続先「localhost」と一致しません。"},
      {"no names at all", testenv::self_signed_naming(""),
       testenv::self_signed_naming("").cert_file, true,
       "詳しい理由: 証明書に、接続先の名前（サブジェクト代替名）が一つも載っていません。"},
      {"expired", testenv::expired_test_certificate(),
       testenv::expired_test_certificate().cert_file, false,
       "詳しい理由: 接続先の証明書の有効期限が切れています。パソコンの日付と時刻が正しいかも確認"
       "してください。"},
      {"not yet valid", testenv::not_yet_valid_test_certificate(),
       testenv::not_yet_valid_test_certificate().cert_file, false,
       "詳しい理由: 接続先の証明書の有効期間がまだ始まっていません。パソコンの日付と時刻が正しい"
       "かも確認してください。"},
      {"a name in the common name only", testenv::common_name_only_certificate(),
       testenv::common_name_only_certificate().cert_file, false,
       "詳しい理由: 証明書に、接続先の名前（サブジェクト代替名）が一つも載っていません。"},
      {"RSASSA-PSS with SHA-1", testenv::pss_sha1_leaf().served,
       testenv::pss_sha1_leaf().trusted_file, false,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
      {"no trusted root", testenv::test_certificate(), testenv::ecdsa_chain().trusted_file, false,
       "詳しい理由: 証明書の発行元を、信頼できる認証局（ルート証明書）までたどれません。"},
      {"a SHA-1 leaf", sha1_leaf.served, sha1_leaf.trusted_file, false,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
      {"a 1024-bit intermediate", weak_intermediate.served, weak_intermediate.trusted_file, false,
       "の RSA 鍵が 1024 ビットで、このプログラムが求める 2048 ビットに足りません。"},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi tls(testenv::tls_options(c.cert, TLS1_3_VERSION));
    const std::string url = c.by_address ? tls.base_url() : by_name(tls.base_url());
    const runner::Result result =
        run(env(url, {{"SSL_CERT_FILE", c.trusted}}), "sk-proj-some-key\n");
    EXPECT_EQ(result.out, KEY_PROMPT + KEY_REJECTED + KEY_PROMPT) << c.name;
    EXPECT_THAT(result.err, ::testing::HasSubstr("理由: 接続先の証明書を検証できませんでした。"))
        << c.name << ": " << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr(c.why)) << c.name << ": " << result.err;
    EXPECT_EQ(tls.requests().size(), 0u) << c.name << ": the key crossed";
  }
}

// ECDSA with SHA-256 under an ECDSA root, the kind of chain the service
// presents: accepted, and the key crosses. (An RSASSA-PSS chain is not tried
// here: wine's crypt32 cannot verify PSS signatures at all, so its own
// check refuses one first. How the program reads one's hash is tested by
// PresentedCertificate under wine; accepting it takes a real Windows.)
TEST_F(WindowsE2E, AnEcdsaChainIsAccepted) {
  const testenv::SignedCertificate& chain = testenv::ecdsa_chain();
  fake::FakeOpenAi tls(testenv::tls_options(chain.served));
  const runner::Result result =
      run(env(tls.base_url(), {{"SSL_CERT_FILE", chain.trusted_file}}), "sk-proj-some-key\n");
  EXPECT_THAT(result.out, ::testing::StartsWith(KEY_PROMPT + KEY_SAVED)) << result.err;
  EXPECT_EQ(tls.requests().size(), 1u);
}

// An address is named by an IP address entry, as on Linux (libcurl's own
// check, with a CA file, would read DNS names alone).
TEST_F(WindowsE2E, AnAddressEntryNamesTheServer) {
  const testenv::Certificate& cert = testenv::self_signed_naming("IP:127.0.0.1");
  fake::FakeOpenAi tls(testenv::tls_options(cert));
  const runner::Result result =
      run(env(tls.base_url(), {{"SSL_CERT_FILE", cert.cert_file}}), "sk-proj-some-key\n");
  EXPECT_THAT(result.out, ::testing::StartsWith(KEY_PROMPT + KEY_SAVED)) << result.err;
  EXPECT_EQ(tls.requests().size(), 1u);
}

// The Enter of the hidden key ends the line on the console, not in a file
// that standard output goes to: the file holds the dialogue as through pipes.
TEST_F(WindowsE2E, TheHiddenKeysLineBreakStaysOnTheConsole) {
  fake::FakeOpenAi server;
  testenv::TempDir out;
  const std::string out_file = out.path() + "/out.txt";
  testenv::write_file(out_file, "");
  runner::PtySession session(env(server.base_url(), {{"LANG", "C.UTF-8"}}),
                             {"/bin/sh", "-c", "exec \"$0\" \"$1\" >\"$2\"", WINE,
                              variable("QUORVATH_WINDOWS_EXE"), out_file});
  for (int i = 0; i < 300 && testenv::read_file(out_file).find(KEY_PROMPT) == std::string::npos;
       ++i)
    ::usleep(100'000);
  // As above: wine's console leaves the Unix terminal's line mode only when
  // the first read reaches it. Typed before then, under load, the line was
  // once in ten runs never read as ended.
  ASSERT_TRUE(session.echo_becomes(false, 30'000));
  session.send("sk-proj-console-file\r");
  for (int i = 0; i < 300 && testenv::read_file(out_file).find(LEVEL_PROMPT) == std::string::npos;
       ++i)
    ::usleep(100'000);
  session.send("\x03");
  session.wait(30'000);
  EXPECT_THAT(testenv::read_file(out_file), ::testing::StartsWith(KEY_PROMPT + KEY_SAVED));
}

// A bcrypt.dll planted beside the exe (the unpacked zip's folder, the
// install folder) is never loaded, even when the loader is told to prefer a
// DLL of that name found on its search path, as Windows does for any DLL
// that is not one of its KnownDLLs.
TEST_F(WindowsE2E, ADllPlantedBesideTheExeIsNeverLoaded) {
  const std::string planted = variable("QUORVATH_PLANTED_DLL");
  if (planted.empty()) GTEST_SKIP() << "set QUORVATH_PLANTED_DLL to the planted bcrypt.dll";
  testenv::TempDir folder;
  fs::copy_file(variable("QUORVATH_WINDOWS_EXE"), folder.path() + "/quorvath.exe");
  fs::copy_file(planted, folder.path() + "/bcrypt.dll");
  save_key();
  fake::FakeOpenAi server(testenv::https_options());
  const runner::Result result = runner::run_command(
      {WINE, folder.path() + "/quorvath.exe"},
      env(by_name(server.base_url()), {{"WINEDLLOVERRIDES", "bcrypt=n,b"}}), ONE_QUIZ, {}, 60'000);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_FALSE(fs::exists(folder.path() + "/planted-dll-ran.txt"))
      << "the planted bcrypt.dll ran inside the program";
}

}  // namespace

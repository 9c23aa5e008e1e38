// Consoles that misbehave: closed or full standard streams, endless input
// lines, and a learner who suspends the program or presses Ctrl-\ while the
// key is being typed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-terminal-test";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
const std::string KEY_PROMPT = "OpenAIのAPIキーを入力してください：";
const std::string KEY_SAVED = "APIキーが保存されました。アクセスを許可します。";

class HostileTerminalE2E : public ::testing::Test {
 protected:
  void save_key() {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  }
  runner::Env env(const runner::Env& extra = {}) const {
    return testenv::program_env(home.path(), server.base_url(), extra);
  }
  testenv::TempDir home;
  fake::FakeOpenAi server;
};

TEST_F(HostileTerminalE2E, ClosedStandardStreamsAreNeverTakenByASocket) {
  save_key();
  runner::Redirects no_stdin;
  no_stdin.close_stdin = true;
  const runner::Result without_input = runner::run_with_pipe(env(), "", 10'000, no_stdin);
  EXPECT_EQ(without_input.exit_code, 2) << "input ends at the first prompt";
  EXPECT_THAT(without_input.out, ::testing::EndsWith("レベル番号（1〜3）を入力してください: "));

  server.clear_records();
  runner::Redirects no_stdout;
  no_stdout.close_stdout = true;
  const runner::Result without_output = runner::run_with_pipe(env(), ONE_QUIZ, 10'000, no_stdout);
  EXPECT_EQ(without_output.exit_code, 0) << without_output.err;
  ASSERT_EQ(server.requests().size(), 11u) << "nothing but the requests reached the service";
  for (const auto& r : server.chat_requests())
    EXPECT_FALSE(nlohmann::json::parse(r.body, nullptr, false).is_discarded());
}

TEST_F(HostileTerminalE2E, AFullOutputIsAFailureWithAReport) {
  save_key();
  runner::Redirects full;
  full.stdout_path = "/dev/full";
  const runner::Result result = runner::run_with_pipe(env(), ONE_QUIZ, 10'000, full);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(
      result.err.starts_with("エラー: 標準出力に書き込めませんでした（No space left on "
                             "device）。\n出力先（ファイルやディスクの空き容量など）を確認"
                             "してください。\n"))
      << result.err;
}

TEST_F(HostileTerminalE2E, AnEndlessAnswerLineReachesTheServiceCut) {
  save_key();
  const std::string huge(1024 * 1024, 'x');
  const runner::Result result = runner::run_with_pipe(env(), "1\n" + huge + "\nb\nc\nd\ne\nn\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "注意: 入力された行が長すぎるため、先頭の 8192 バイトまでを使います。\n");
  const auto grading = nlohmann::json::parse(server.chat_requests().at(1).body);
  EXPECT_NE(grading["messages"][1]["content"].get<std::string>().find(
                "ユーザーの回答: " + std::string(8192, 'x') + "\n"),
            std::string::npos);
  EXPECT_LT(server.chat_requests().at(1).body.size(), 16'384u);
}

TEST_F(HostileTerminalE2E, CtrlBackslashAtTheKeyPromptRestoresEchoAndDumpsNothing) {
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(KEY_PROMPT));
  ASSERT_TRUE(session.echo_becomes(false));
  std::ifstream limits("/proc/" + std::to_string(session.pid()) + "/limits");
  std::string line;
  bool core_limit_seen = false;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max core file size")) continue;
    core_limit_seen = true;
    EXPECT_NE(line.find(" 0 "), std::string::npos) << line;
  }
  EXPECT_TRUE(core_limit_seen);
  session.send("\x1c");  // Ctrl-\, SIGQUIT
  const runner::Result result = session.wait();
  EXPECT_EQ(result.exit_code, 128 + SIGQUIT);
  EXPECT_EQ(result.signal, 0) << "no core dump";
  EXPECT_NE(session.settings().c_lflag & ECHO, 0u);
}

// As a learner meets it: an interactive shell with job control, Ctrl-Z at the
// key prompt, then `fg`. The key typed afterwards must not show.
TEST_F(HostileTerminalE2E, SuspendingAtTheKeyPromptKeepsTheKeyHidden) {
  runner::PtySession shell(env({{"PS1", "$ "}, {"TERM", "dumb"}}),
                           {"/bin/bash", "--norc", "--noprofile", "-i"});
  ASSERT_TRUE(shell.expect("$ "));
  shell.send(runner::program_path() + "\r");
  ASSERT_TRUE(shell.expect(KEY_PROMPT));
  ::usleep(200'000);   // echo goes off just after the prompt
  shell.send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(shell.expect("Stopped"));
  ASSERT_TRUE(shell.expect("$ "));
  shell.send("fg\r");
  ASSERT_TRUE(shell.expect(runner::program_path() + "\r\n"));
  ::usleep(300'000);  // the program takes the terminal back
  const size_t typed_from = shell.transcript().size();
  shell.send("sk-proj-typed-after-fg\r");
  ASSERT_TRUE(shell.expect(KEY_SAVED));
  EXPECT_EQ(shell.transcript().find("typed-after-fg", typed_from), std::string::npos)
      << "the key was echoed after fg";
  shell.send("\x03");
  ASSERT_TRUE(shell.expect("$ "));
  shell.send("exit\r");
  shell.wait();
}

// Started with `&`, the program must not take the shell's line-editor
// settings for the terminal's own: it waits, stopped, until `fg`, then the
// prompt works as usual and the shell gets its settings back.
TEST_F(HostileTerminalE2E, StartedInTheBackgroundTheKeyPromptWorksAfterFg) {
  runner::PtySession shell(env({{"PS1", "$ "}, {"TERM", "dumb"}}),
                           {"/bin/bash", "--norc", "--noprofile", "-i"});
  ASSERT_TRUE(shell.expect("$ "));
  shell.send(runner::program_path() + " &\r");
  bool stopped = false;  // the shell tells of a background job's stop when asked
  for (int i = 0; i < 20 && !stopped; ++i) {
    shell.send("jobs\r");
    stopped = shell.expect("Stopped", 500);
  }
  ASSERT_TRUE(stopped) << "the program took the terminal in the background";
  ASSERT_TRUE(shell.expect("$ "));
  shell.send("fg\r");
  ASSERT_TRUE(shell.expect(runner::program_path() + "\r\n"));
  // Echo goes off before the prompt shows, which needs the terminal: the
  // prompt waits for `fg`.
  ASSERT_TRUE(shell.expect(KEY_PROMPT));
  ASSERT_TRUE(shell.echo_becomes(false));
  const size_t typed_from = shell.transcript().size();
  shell.send("sk-proj-typed-after-fg\r");
  ASSERT_TRUE(shell.expect(KEY_SAVED)) << "Enter did not end the line";
  EXPECT_EQ(shell.transcript().find("typed-after-fg", typed_from), std::string::npos)
      << "the key was echoed";
  shell.send("\x03");
  ASSERT_TRUE(shell.expect("$ "));
  shell.send("echo back-in-the-shell\r");
  EXPECT_TRUE(shell.expect("back-in-the-shell\r\n"));
  shell.send("exit\r");
  shell.wait();
}

}  // namespace

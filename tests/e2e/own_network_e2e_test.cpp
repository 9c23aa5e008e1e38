// A model server on another computer of the learner's own network, over
// plain http. Each case runs again inside a network namespace of its own
// (unshare --net, with --mount for a hosts file), where the addresses of a
// home network, an overlay network and a public one are added to the
// namespace's loopback and the fake service listens on them: nothing here
// ever touches the machine's own network. Where namespaces cannot be made,
// the cases are skipped, saying why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

constexpr const char* INSIDE = "QUORVATH_NETNS_INSIDE";
constexpr const char* WITH_IPV6 = "QUORVATH_NETNS_IPV6";
const std::string HOME_NETWORK = "192.168.77.1";
const std::string OVERLAY_NETWORK = "100.64.7.1";
const std::string PUBLIC_ADDRESS = "203.0.113.5";  // a documentation address
const std::string IPV6_HOME_NETWORK = "fd00:77::1";
const std::string OWN_KEY = "sk-local-mykey123";
const std::string SERVICE_KEY = "sk-proj-Real_Service_Key-123";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";

// Sets up the namespace, then runs the test binary in it. Exit 125: the
// namespace could not be set up.
const char* NAMESPACE_SCRIPT =
    "ip link set lo up && ip addr add 192.168.77.1/32 dev lo && "
    "ip addr add 100.64.7.1/32 dev lo && ip addr add 203.0.113.5/32 dev lo && "
    "mount --bind \"$QUORVATH_NETNS_HOSTS\" /etc/hosts || exit 125; "
    "if ip -6 addr add fd00:77::1/128 dev lo 2>/dev/null; then export QUORVATH_NETNS_IPV6=1; fi; "
    "exec \"$@\"";

std::string self_path() {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool can_run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// How this machine makes a namespace: as root directly, otherwise as root
// of a user namespace of its own; empty when neither works.
std::vector<std::string> unshare_command() {
  if (!can_run("command -v ip")) return {};
  if (::geteuid() == 0 && can_run("unshare --net --mount true"))
    return {"unshare", "--net", "--mount"};
  if (can_run("unshare -r --net --mount true")) return {"unshare", "-r", "--net", "--mount"};
  return {};
}

class OwnNetworkE2E : public ::testing::Test {
 protected:
  static bool inside_namespace() { return std::getenv(INSIDE) != nullptr; }

  // Runs this very test inside a namespace and reports how it went.
  void run_inside_namespace() {
    const std::vector<std::string> unshare = unshare_command();
    if (unshare.empty()) {
      GTEST_SKIP() << "no network namespace can be made here (unshare --net and iproute2's ip "
                      "are needed, as root or with user namespaces)";
    }
    testenv::write_file(hosts_.path() + "/hosts",
                        "127.0.0.1 localhost\n::1 localhost\n" + HOME_NETWORK + " gpu-box.test\n" +
                            PUBLIC_ADDRESS + " public-box.test\n" + PUBLIC_ADDRESS +
                            " two-box.test\n" + HOME_NETWORK + " two-box.test\n");
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> argv = unshare;
    for (const std::string& arg :
         {std::string("/bin/sh"), std::string("-c"), std::string(NAMESPACE_SCRIPT),
          std::string("sh"), self_path(),
          "--gtest_filter=" + std::string(test->test_suite_name()) + "." + test->name()})
      argv.push_back(arg);
    runner::Env env = {{INSIDE, "1"},
                       {"QUORVATH_NETNS_HOSTS", hosts_.path() + "/hosts"},
                       {"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}};
    for (const char* passed : {"QUORVATH_UNDER_TEST", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TMPDIR"})
      if (const char* value = std::getenv(passed)) env[passed] = value;
    argv[0] = "/usr/bin/" + argv[0];
    const runner::Result inside = runner::run_command(argv, env, "", {}, 90'000);
    if (inside.exit_code == 125) {
      GTEST_SKIP() << "the network namespace could not be set up: " << inside.err;
    }
    EXPECT_EQ(inside.exit_code, 0) << inside.out << inside.err;
    EXPECT_THAT(inside.out, ::testing::HasSubstr("[  PASSED  ] 1 test"));
  }

  runner::Result run(const std::string& base_url, const std::string& input,
                     const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), base_url, extra), input);
  }
  void save(const std::string& key) {
    testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + key + "\n");
  }
  static fake::ServerOptions listening_on(const std::string& host) {
    fake::ServerOptions options;
    options.host = host;
    return options;
  }

  testenv::TempDir home;

 private:
  testenv::TempDir hosts_;
};

std::string notice_for(const std::string& base_url) {
  return "お知らせ: 問題と答え、APIキーは、暗号化されずに自分のネットワークの " + base_url +
         " へ送られます。\n";
}

// A whole quiz against a server on each kind of address of the learner's
// networks, and behind a name the hosts file gives such an address; told
// once that it travels unencrypted; never through the proxy the variables
// name, which would see the key.
TEST_F(OwnNetworkE2E, AWholeQuizOnEachOfTheLearnersNetworks) {
  if (!inside_namespace()) return run_inside_namespace();
  fake::RawResponder proxy(
      "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const runner::Env proxies = {{"http_proxy", proxy_url},  {"HTTP_PROXY", proxy_url},
                               {"HTTPS_PROXY", proxy_url}, {"https_proxy", proxy_url},
                               {"ALL_PROXY", proxy_url},   {"all_proxy", proxy_url}};
  struct Case {
    std::string listen_on;
    std::string host_in_url;
  } cases[] = {
      {HOME_NETWORK, HOME_NETWORK},
      {OVERLAY_NETWORK, OVERLAY_NETWORK},
      {HOME_NETWORK, "gpu-box.test"},
      {IPV6_HOME_NETWORK, "[" + IPV6_HOME_NETWORK + "]"},
  };
  for (const Case& c : cases) {
    if (c.listen_on == IPV6_HOME_NETWORK && std::getenv(WITH_IPV6) == nullptr) {
      std::cout << "IPv6 is off in this namespace: " << c.host_in_url << " not tried\n";
      continue;
    }
    fake::FakeOpenAi server(listening_on(c.listen_on));
    server.accept_keys({OWN_KEY});
    save(OWN_KEY);
    const std::string base_url =
        "http://" + c.host_in_url + ":" + std::to_string(server.port()) + "/v1";
    const runner::Result result = run(base_url, ONE_QUIZ, proxies);
    EXPECT_EQ(result.exit_code, 0) << c.host_in_url << ": " << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("【最終結果】")) << c.host_in_url;
    EXPECT_EQ(result.err, notice_for(base_url)) << c.host_in_url;
    EXPECT_EQ(server.requests().size(), 11u) << c.host_in_url;
    for (const auto& request : server.requests())
      EXPECT_EQ(request.authorization, "Bearer " + OWN_KEY) << c.host_in_url;
  }
  EXPECT_EQ(proxy.connections(), 0);
}

// The notice comes before anything travels: before the key check of a saved
// key (whose refusal is said after it), and on a terminal before the prompt
// at which a key is typed.
TEST_F(OwnNetworkE2E, TheNoticeComesBeforeAnythingTravels) {
  if (!inside_namespace()) return run_inside_namespace();
  fake::FakeOpenAi server(listening_on(HOME_NETWORK));
  server.accept_keys({OWN_KEY});
  const std::string base_url =
      "http://" + HOME_NETWORK + ":" + std::to_string(server.port()) + "/v1";
  save("sk-local-not-this-one");
  const runner::Result saved = run(base_url, OWN_KEY + "\n" + ONE_QUIZ);
  EXPECT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(saved.err, notice_for(base_url) +
                           "理由: サービスがこのキーを受け付けませんでした（HTTP 401）。\n");

  testenv::write_file(testenv::env_file_in(home.path()), "");
  const int connections_before = server.connections();
  runner::PtySession session(testenv::program_env(home.path(), base_url));
  ASSERT_TRUE(session.expect(notice_for(base_url).substr(0, notice_for(base_url).size() - 1)));
  ASSERT_TRUE(session.expect("OpenAIのAPIキーを入力してください："));
  EXPECT_EQ(server.connections(), connections_before) << "nothing travels before the key is typed";
  session.signal(SIGINT);
  session.wait();
}

// Every connection is judged, not only the first: the hosts file moves the
// name to a public address while a question is on its way, the server drops
// that connection, and the new one (past libcurl's DNS cache of 60 s, in the
// program's sped-up time) is never made; nothing of the quiz or the key goes
// there, and the report comes at once, without another try.
TEST_F(OwnNetworkE2E, ANameThatMovesOutsideMidRunIsNeverConnectedTo) {
  if (!inside_namespace()) return run_inside_namespace();
  if (testenv::faketime_library().empty())
    GTEST_SKIP() << "libfaketime (Debian's faketime) is not installed";
  constexpr int SPEED = 30;
  fake::FakeOpenAi home_server(listening_on(HOME_NETWORK));
  fake::ServerOptions same_port = listening_on(PUBLIC_ADDRESS);
  same_port.port = home_server.port();
  fake::FakeOpenAi public_server(same_port);
  home_server.accept_keys({OWN_KEY});
  public_server.accept_keys({OWN_KEY});
  fake::Reply dropped_later = fake::action_reply(fake::Reply::Action::kDropConnection);
  dropped_later.delay_ms = 90 * 1000 / SPEED;  // past the DNS cache's 60 s
  home_server.script("gpt-4", dropped_later);
  save(OWN_KEY);
  const std::string base_url = "http://gpu-box.test:" + std::to_string(home_server.port()) + "/v1";
  runner::Result result;
  std::thread program([&] { result = run(base_url, ONE_QUIZ, testenv::sped_up(SPEED)); });
  for (int i = 0; i < 200 && home_server.chat_requests().empty(); ++i) ::usleep(20'000);
  {
    std::ofstream hosts("/etc/hosts", std::ios::trunc);  // the namespace's own, bound over it
    hosts << "127.0.0.1 localhost\n" << PUBLIC_ADDRESS << " gpu-box.test\n";
  }
  program.join();
  EXPECT_EQ(public_server.connections(), 0);
  EXPECT_EQ(home_server.chat_requests().size(), 1u) << "not tried again";
  EXPECT_EQ(result.exit_code, 1) << result.err;
  EXPECT_THAT(result.err,
              ::testing::EndsWith(
                  "エラー: OPENAI_BASE_URL の名前が、このパソコンでも自分のネットワークでもないア"
                  "ドレスを指しているため、暗号化されない http:// では接続しませんでした。\n"
                  "詳細: not connected to 203.0.113.5, outside this machine and the learner's own "
                  "networks\n"));
}

// A name that leads to a public address is never connected to, whatever it
// is given; an address of the learner's network with nothing listening gets
// the advice to start the server there.
TEST_F(OwnNetworkE2E, ANameLeadingOutsideIsNeverConnectedTo) {
  if (!inside_namespace()) return run_inside_namespace();
  fake::FakeOpenAi public_server(listening_on(PUBLIC_ADDRESS));
  save(OWN_KEY);
  const std::string named =
      "http://public-box.test:" + std::to_string(public_server.port()) + "/v1";
  const runner::Result result = run(named, "");
  EXPECT_EQ(public_server.connections(), 0);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_THAT(
      result.err,
      ::testing::HasSubstr("理由: OPENAI_BASE_URL の public-box.test が、このパソコンでも自分のネ"
                           "ットワークでもないアドレス（203.0.113.5）を指しているため、暗号化さ"
                           "れない http:// では接続しませんでした。\n"
                           "注意: 接続しなかったため、キーは送っていません。"));

  const std::string literal =
      "http://" + PUBLIC_ADDRESS + ":" + std::to_string(public_server.port()) + "/v1";
  const runner::Result refused = run(literal, "");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_THAT(refused.err,
              ::testing::StartsWith("エラー: OPENAI_BASE_URL のアドレスは使えません。"));
  EXPECT_EQ(public_server.connections(), 0);

  // Nothing listening at home, written out or behind a name that also
  // leads outside: the server is to be started, whatever else the name gave.
  for (const std::string& nothing_there :
       {"http://" + HOME_NETWORK + ":9/v1", std::string("http://two-box.test:9/v1")}) {
    const runner::Result not_running = run(nothing_there, "");
    EXPECT_THAT(not_running.err,
                ::testing::HasSubstr("理由: 自分のネットワークの " + nothing_there +
                                     " に接続できませんでした。そのアドレスで動くはずのサーバー"))
        << not_running.err;
  }
}

// The service's own key never goes there: saved, the run stops before a
// byte is sent; typed, it is refused and the prompt asks again, and a key
// of the learner's own server plays.
TEST_F(OwnNetworkE2E, TheServicesKeyNeverTravelsInTheClear) {
  if (!inside_namespace()) return run_inside_namespace();
  fake::FakeOpenAi server(listening_on(HOME_NETWORK));
  const std::string base_url =
      "http://" + HOME_NETWORK + ":" + std::to_string(server.port()) + "/v1";

  save(SERVICE_KEY);
  const runner::Result saved = run(base_url, ONE_QUIZ);
  EXPECT_EQ(saved.exit_code, 1);
  EXPECT_EQ(saved.out, "");
  EXPECT_THAT(saved.err,
              ::testing::HasSubstr(
                  "エラー: 保存されたAPIキーは OpenAI のサービスのキーの形（sk-proj- など）"
                  "のため、暗号化されない http:// の接続先 " +
                  base_url + " へは送りません。\n"));
  EXPECT_EQ(saved.err.find("Real_Service"), std::string::npos);
  EXPECT_EQ(server.connections(), 0);

  testenv::write_file(testenv::env_file_in(home.path()), "");
  const runner::Result typed = run(base_url, SERVICE_KEY + "\n" + OWN_KEY + "\n" + ONE_QUIZ);
  EXPECT_EQ(typed.exit_code, 0) << typed.err;
  EXPECT_THAT(
      typed.out,
      ::testing::StartsWith("OpenAIのAPIキーを入力してください：APIキーの形式は正しいですが、無効で"
                            "す。もう一度確認してください。\nOpenAIのAPIキーを入力してください：API"
                            "キーが保存されました。アクセスを許可します。\n"));
  EXPECT_THAT(
      typed.err,
      ::testing::HasSubstr("理由: OpenAI のサービスのキーの形（sk-proj- など）のキーは、暗号化され"
                           "ない http:// の接続先 " +
                           base_url + " へは送りません。"));
  EXPECT_EQ(typed.err.find("Real_Service"), std::string::npos);
  for (const auto& request : server.requests())
    EXPECT_EQ(request.authorization, "Bearer " + OWN_KEY);
  EXPECT_EQ(testenv::read_file(testenv::env_file_in(home.path())),
            "OPENAI_API_KEY=" + OWN_KEY + "\n");
}

}  // namespace

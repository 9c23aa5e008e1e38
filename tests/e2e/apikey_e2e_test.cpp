// Key acceptance as a user meets it: first runs, saved keys the service now
// refuses, wrong forms, an unreachable or silent service, typing the key on a
// terminal, and Ctrl-C at the prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string PROMPT = "OpenAIのAPIキーを入力してください：";
const std::string WRONG_FORM = "無効なAPIキーです。形式を確認してください。\n";
const std::string REJECTED = "APIキーの形式は正しいですが、無効です。もう一度確認してください。\n";
const std::string SAVED = "APIキーが保存されました。アクセスを許可します。\n";
const std::string SAVED_OK = "保存されたAPIキーが確認されました。アクセスを許可します。\n";
const std::string SAVED_REFUSED =
    "保存されたAPIキーは形式は正しいですが、無効です。再入力してください。\n";
const std::string ONE_QUIZ = "1\na\nb\nc\nd\ne\nn\n";
// After a refused certificate: the key never left, and what to check.
const std::string KEY_NOT_SENT =
    "注意: 接続先の証明書を受け付けなかったため、キーは送っていません。"
    "パソコンの日付と時刻や、通信の中身を検査するプロキシ（会社のネットワークなど）を確かめて"
    "直したら、次の入力欄に同じキーを入力すると、もう一度確かめます。"
    "SSL_CERT_FILE の設定を変えるときや、やめるときは Ctrl-C を押してください。";

class ApiKeyE2E : public ::testing::Test {
 protected:
  runner::Result run(const std::string& input, const runner::Env& extra = {}) {
    return runner::run_with_pipe(testenv::program_env(home.path(), server.base_url(), extra),
                                 input);
  }
  std::string env_file() const { return testenv::env_file_in(home.path()); }
  size_t model_checks() const {
    size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == "/v1/models";
    return n;
  }

  testenv::TempDir home;
  fake::FakeOpenAi server;
};

TEST_F(ApiKeyE2E, WrongFormsAreRefusedWithoutAskingTheService) {
  const runner::Result result =
      run("\nsk-abcDEF123\nsk-proj-abc.def\nsk-proj-abc def\nsk-proj-abcé\nsk-\n");
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += PROMPT + WRONG_FORM;
  EXPECT_EQ(result.out, expected + PROMPT);
  EXPECT_EQ(server.requests().size(), 0u);
  EXPECT_EQ(result.exit_code, 2);
}

TEST_F(ApiKeyE2E, FirstRunTrimsSavesAndUsesTheAcceptedKey) {
  server.accept_keys({"sk-proj-good-1"});
  const runner::Result result = run("sk-proj-bad-1\n \u3000sk-proj-good-1\t \n" + ONE_QUIZ);
  EXPECT_THAT(result.out, ::testing::StartsWith(PROMPT + REJECTED + PROMPT + SAVED + "\n"))
      << result.out;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-good-1\n");
  EXPECT_EQ(testenv::file_mode(env_file()), 0600u);
  EXPECT_EQ(testenv::file_mode(home.path() + "/.config/myapp"), 0700u);
  const auto chats = server.chat_requests();
  ASSERT_EQ(chats.size(), 10u);
  for (const auto& c : chats) EXPECT_EQ(c.authorization, "Bearer sk-proj-good-1");
  EXPECT_EQ(result.out.find("sk-proj"), std::string::npos);
  EXPECT_EQ(result.err.find("sk-proj"), std::string::npos);
}

// Standard output says what it always says; standard error says why.
TEST_F(ApiKeyE2E, EveryFailureOfTheCheckIsARejection) {
  // The second line: the key was not judged, or may be fine.
  const std::string not_judged = "\n注意: サービスから応答がなかったため、キーが正しいかどうかは";
  const std::string maybe_credit = "\n注意: キー自体は正しい可能性があります。";
  struct Case {
    const char* name;
    fake::Reply reply;
    std::string why;
    std::string note;  // "" when the reason is the only line
  } cases[] = {
      // Any 2xx but 200 is no acceptance either.
      {"201", fake::body_reply(201, R"({"object":"list","data":[]})"), "（HTTP 201）", ""},
      {"203", fake::body_reply(203, R"({"object":"list","data":[]})"), "（HTTP 203）", ""},
      {"204", fake::body_reply(204, ""), "（HTTP 204）", ""},
      {"401", fake::error_reply(401, "bad key"), "（HTTP 401）", ""},
      {"403 region block", fake::error_reply(403, "unsupported_country_region_territory"),
       "国や地域", ""},
      {"429", fake::error_reply(429, "slow down"), "（HTTP 429）", maybe_credit},
      {"500", fake::error_reply(500, "oops"), "（HTTP 500）", ""},
      {"dropped", fake::action_reply(fake::Reply::Action::kDropConnection), "接続できませんでした",
       not_judged},
      {"no answer within 5 s", fake::action_reply(fake::Reply::Action::kNeverAnswer),
       "5秒以内にサービスから応答がありませんでした", not_judged},
  };
  for (const Case& c : cases) {
    server.script_models(c.reply);
    const runner::Result result = run("sk-proj-some-key\n");
    EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT) << c.name;
    EXPECT_EQ(result.exit_code, 2) << c.name;
    EXPECT_THAT(result.err, ::testing::StartsWith("理由: ")) << c.name << ": " << result.err;
    EXPECT_NE(result.err.find(c.why), std::string::npos) << c.name << ": " << result.err;
    if (c.note.empty()) {
      EXPECT_EQ(result.err.find("注意: "), std::string::npos) << c.name << ": " << result.err;
    } else {
      EXPECT_NE(result.err.find(c.note), std::string::npos) << c.name << ": " << result.err;
    }
    EXPECT_EQ(result.err.find("sk-proj"), std::string::npos) << c.name;
    EXPECT_FALSE(testenv::read_file(env_file()).find("sk-proj") != std::string::npos) << c.name;
  }
}

// What stands between the program and the service, named on standard error.
TEST_F(ApiKeyE2E, CertificateAndProxyTroublesAreNamed) {
  fake::FakeOpenAi tls(testenv::https_options());
  fake::RawResponder login_proxy(
      "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
      "realm=\"corp\"\r\nContent-Length: 0\r\n\r\n");
  const std::string login_proxy_url = "http://127.0.0.1:" + std::to_string(login_proxy.port());
  struct Case {
    const char* name;
    runner::Env extra;
    std::string why;
  } cases[] = {
      {"untrusted certificate",
       {{"SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt"}},
       "理由: 接続先の証明書を検証できませんでした。"},
      {"proxy wants a login",
       {{"HTTPS_PROXY", login_proxy_url}},
       "理由: プロキシが認証を求めています（HTTP 407）。"},
      {"proxy not there",
       {{"https_proxy", "http://127.0.0.1:1"}},
       "理由: サービス（またはプロキシ）に接続できませんでした。"},
  };
  for (const Case& c : cases) {
    const runner::Result result = runner::run_with_pipe(
        testenv::program_env(home.path(), tls.base_url(), c.extra), "sk-proj-some-key\n");
    EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT) << c.name;
    EXPECT_THAT(result.err, ::testing::StartsWith(c.why)) << c.name << ": " << result.err;
    EXPECT_EQ(result.err.find("sk-proj"), std::string::npos) << c.name;
  }
  EXPECT_EQ(login_proxy.connections(), 1);
  EXPECT_EQ(tls.requests().size(), 0u);
}

// A peer that breaks HTTP's rules is refused at once, and the reason says the
// reply could not be read, not that nothing could be reached.
TEST_F(ApiKeyE2E, AReplyThatBreaksHttpIsNamedMalformed) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"headers without end", status +
                                  [] {
                                    std::string many;
                                    for (int i = 0; many.size() < 400 * 1024; ++i)
                                      many += "X-" + std::to_string(i) + ": y\r\n";
                                    return many;
                                  }()},
      {"a 1 MiB header line", status + "X-Long: " + std::string(1024 * 1024, 'a') + "\r\n\r\n"},
  };
  for (const Case& c : cases) {
    fake::RawResponder peer(c.answer);
    const runner::Result result = runner::run_with_pipe(
        testenv::program_env(home.path(),
                             "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1"),
        "sk-proj-some-key\n");
    EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT) << c.name;
    EXPECT_EQ(
        result.err,
        "理由: サービスの応答が想定外の形式で、読み取れませんでした。接続先（OPENAI_BASE_URL）"
        "やプロキシの設定を確認してください。\n\n入力が終わったため終了します。\n")
        << c.name;
    EXPECT_EQ(peer.connections(), 1) << c.name;
  }
}

// The status decides the key: a 200 whose headers came whole accepts it,
// whatever then becomes of its body. The list is then unread, so the
// models as written are asked.
TEST_F(ApiKeyE2E, A200WhoseBodyThenBreaksAcceptsTheKey) {
  // Read, this list would move the questions to gpt-5.6-sol.
  const std::string list =
      R"({"object":"list","data":[{"id":"gpt-4","shutdown_date":"2026-10-23"},)"
      R"({"id":"gpt-5.6-sol","shutdown_date":null}]})";
  fake::Reply not_gzip = fake::body_reply(200, list);
  not_gzip.headers = {{"Content-Encoding", "gzip"}};
  fake::Reply short_body = fake::body_reply(200, list);
  short_body.action = fake::Reply::Action::kCutOff;
  fake::Reply cut_chunks = short_body;
  cut_chunks.chunked = true;
  struct Case {
    const char* name;
    fake::Reply reply;
  } cases[] = {
      {"gzip that is not", not_gzip},
      {"a body short of its length", short_body},
      {"chunks cut before their end", cut_chunks},
  };
  for (const Case& c : cases) {
    testenv::TempDir fresh_home;
    server.clear_records();
    server.script_models(c.reply);
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(fresh_home.path(), server.base_url()),
                              "sk-proj-some-key\n" + ONE_QUIZ);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(PROMPT + SAVED)) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(testenv::read_file(testenv::env_file_in(fresh_home.path())),
              "OPENAI_API_KEY=sk-proj-some-key\n")
        << c.name;
    const std::vector<std::string> models = server.chat_models();
    ASSERT_FALSE(models.empty()) << c.name;
    EXPECT_EQ(models.front(), "gpt-4") << c.name << ": the list was read";
  }

  // A peer that can only break: a chunk size past 2^64 after a whole 200.
  fake::RawResponder peer(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n{}\r\n0\r\n\r\n");
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-some-key\n");
  const runner::Result saved = runner::run_with_pipe(
      testenv::program_env(home.path(), "http://127.0.0.1:" + std::to_string(peer.port()) + "/v1"),
      "");
  EXPECT_THAT(saved.out, ::testing::StartsWith(SAVED_OK));
  EXPECT_EQ(saved.err, "\n入力が終わったため終了します。\n");
  EXPECT_EQ(saved.exit_code, 2);
}

// Nothing listening on this machine: a server of the learner's own is not
// running, and the reason says where to start it.
TEST_F(ApiKeyE2E, NothingListeningIsARejection) {
  const runner::Result result = runner::run_with_pipe(
      testenv::program_env(home.path(), "http://127.0.0.1:1/v1"), "sk-proj-some-key\n");
  EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT);
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_THAT(result.err, ::testing::StartsWith(
                              "理由: このパソコンの http://127.0.0.1:1/v1 に接続できません"
                              "でした。そのアドレスで動くはずのサーバー（Ollama や "
                              "llama-server など）を起動してから、もう一度お試しください。\n"));
}

// Offline with a good saved key: the verdict stays as it always was, and
// standard error says that the key was not judged and that the prompt that
// follows checks it again.
// (An https:// address, as the service's: nothing answers.)
TEST_F(ApiKeyE2E, OfflineASavedKeyIsNotCalledBadOnStandardError) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-good-saved\n");
  const runner::Result result =
      runner::run_with_pipe(testenv::program_env(home.path(), "https://127.0.0.1:1/v1"), "");
  EXPECT_EQ(result.out, SAVED_REFUSED + PROMPT);
  EXPECT_EQ(
      result.err,
      "理由: "
      "サービス（またはプロキシ）に接続できませんでした。ネットワークとプロキシの設定を確認して"
      "ください。\n"
      "注意: サービスから応答がなかったため、キーが正しいかどうかは確かめられていません。ネット"
      "ワークにつながってから次の入力欄に同じキーを入力すると、もう一度確かめます。やめるときは "
      "Ctrl-C を押してください。\n"
      "\n入力が終わったため終了します。\n");
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-good-saved\n");
}

// TLS older than 1.2, a certificate no client should trust any more, and
// one that does not name the address as an address entry, are refused
// before the key is sent, each named for what it is.
TEST_F(ApiKeyE2E, OldTlsAndWeakCertificatesAreRefusedBeforeTheKeyIsSent) {
  const std::string certificate = "理由: 接続先の証明書を検証できませんでした。";
  const auto& sha1_leaf = testenv::sha1_leaf_named_like_its_ca();
  const auto& weak_intermediate = testenv::leaf_under_a_weak_intermediate();
  struct Case {
    const char* name;
    int max_tls_version;
    const testenv::Certificate& cert;
    std::string trusted;  // the CA file; the certificate itself when empty
    std::string why;
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, testenv::test_certificate(), "",
       "理由: 接続先と TLS 1.2 以上で安全に接続できませんでした。"},
      {"TLS 1.1", TLS1_1_VERSION, testenv::test_certificate(), "",
       "理由: 接続先と TLS 1.2 以上で安全に接続できませんでした。"},
      {"1024-bit RSA signed with SHA-1", TLS1_2_VERSION, testenv::weak_test_certificate(), "",
       certificate},
      {"a SHA-1 leaf named like its CA", TLS1_3_VERSION, sha1_leaf.served, sha1_leaf.trusted_file,
       certificate},
      {"a 1024-bit intermediate the server does not send", TLS1_3_VERSION, weak_intermediate.served,
       weak_intermediate.trusted_file, certificate},
      {"no subject alternative names (CN=127.0.0.1)", TLS1_3_VERSION,
       testenv::self_signed_naming(""), "", certificate},
      {"the address as a DNS name", TLS1_3_VERSION, testenv::self_signed_naming("DNS:127.0.0.1"),
       "", certificate},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi old(testenv::tls_options(c.cert, c.max_tls_version));
    const std::string trusted = c.trusted.empty() ? c.cert.cert_file : c.trusted;
    const runner::Result result = runner::run_with_pipe(
        testenv::program_env(home.path(), old.base_url(), {{"SSL_CERT_FILE", trusted}}),
        "sk-proj-some-key\n");
    EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT) << c.name;
    EXPECT_THAT(result.err, ::testing::StartsWith(c.why)) << c.name << ": " << result.err;
    EXPECT_EQ(old.requests().size(), 0u) << c.name << ": the key crossed";
  }
}

// A refused certificate says why, in a line after the general one, from
// the decision that refused it: libcurl's (the name, the dates, the root) or
// the program's own (a weak key or signature, and where).
TEST_F(ApiKeyE2E, ARefusedCertificateSaysWhy) {
  const std::string general =
      "理由: 接続先の証明書を検証できませんでした。SSL_CERT_FILE "
      "などの証明書の設定や、社内プロキシの証明書を確認してください。\n";
  const auto& sha1_leaf = testenv::sha1_leaf_named_like_its_ca();
  const auto& weak_intermediate = testenv::leaf_under_a_weak_intermediate();
  const testenv::Certificate& other_host = testenv::self_signed_naming("DNS:other.example");
  // OpenSSL's own security level would refuse the weak chains first: lowered
  // (to 0, since OpenSSL 3 refuses SHA-1 at 1), the program's check is the
  // one that must refuse them.
  const testenv::TempDir config;
  const std::string lowered = config.path() + "/openssl.cnf";
  testenv::write_file(lowered,
                      "openssl_conf = init\n[init]\nssl_conf = ssl_section\n[ssl_section]\n"
                      "system_default = system_default_section\n[system_default_section]\n"
                      "CipherString = DEFAULT@SECLEVEL=0\n");
  struct Case {
    const char* name;
    const testenv::Certificate& cert;
    std::string trusted;  // the CA file; none when empty
    bool by_name;         // the service named localhost rather than 127.0.0.1
    std::string why;
    bool library_rules = false;  // OpenSSL's own security level, as Debian sets it
  } cases[] = {
      {"another host's name", other_host, other_host.cert_file, true,
       "詳しい理由: 証明書に載っている名前が、接続先「localhost」と一致しません。"},
      {"the address as a DNS name", testenv::self_signed_naming("DNS:127.0.0.1"),
       testenv::self_signed_naming("DNS:127.0.0.1").cert_file, false,
       "詳しい理由: 証明書に載っている名前が、接続先「127.0.0.1」と一致しません。"},
      {"no names at all", testenv::self_signed_naming(""),
       testenv::self_signed_naming("").cert_file, false,
       "詳しい理由: 証明書に、接続先の名前（サブジェクト代替名）が一つも載っていません。"},
      {"expired", testenv::expired_test_certificate(),
       testenv::expired_test_certificate().cert_file, true,
       "詳しい理由: 接続先の証明書の有効期限が切れています。パソコンの日付と時刻が正しいかも確認"
       "してください。"},
      {"no trusted root", testenv::test_certificate(), testenv::ecdsa_chain().trusted_file, true,
       "詳しい理由: 証明書の発行元を、信頼できる認証局（ルート証明書）までたどれません。"},
      {"a SHA-1 leaf", sha1_leaf.served, sha1_leaf.trusted_file, true,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
      {"a 1024-bit intermediate", weak_intermediate.served, weak_intermediate.trusted_file, true,
       // libcurl lets a certificate of the CA file end the chain: the
       // intermediate is where it ends.
       "詳しい理由: 信頼されている最上位の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める "
       "2048 ビットに足りません。"},
      {"not yet valid", testenv::not_yet_valid_test_certificate(),
       testenv::not_yet_valid_test_certificate().cert_file, true,
       "詳しい理由: 接続先の証明書の有効期間がまだ始まっていません。パソコンの日付と時刻が正しい"
       "かも確認してください。"},
      {"a name in the common name only", testenv::common_name_only_certificate(),
       testenv::common_name_only_certificate().cert_file, true,
       "詳しい理由: 証明書に、接続先の名前（サブジェクト代替名）が一つも載っていません。"},
      {"RSASSA-PSS with SHA-1", testenv::pss_sha1_leaf().served,
       testenv::pss_sha1_leaf().trusted_file, true,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
      // The same chains refused by OpenSSL during the handshake: its words
      // say only "too weak", its verification says what and where.
      {"a SHA-1 leaf, refused by the library", sha1_leaf.served, sha1_leaf.trusted_file, true,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。",
       true},
      {"a 1024-bit intermediate, refused by the library", weak_intermediate.served,
       weak_intermediate.trusted_file, true,
       "詳しい理由: 信頼されている最上位の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める "
       "2048 ビットに足りません。",
       true},
      {"RSASSA-PSS with SHA-1, refused by the library", testenv::pss_sha1_leaf().served,
       testenv::pss_sha1_leaf().trusted_file, true,
       "詳しい理由: 接続先の証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。",
       true},
      {"a P-192 intermediate, refused by the library",
       testenv::leaf_under_a_p192_intermediate().served,
       testenv::leaf_under_a_p192_intermediate().trusted_file, true,
       "詳しい理由: 中間証明書の鍵が 192 ビットの楕円曲線暗号で、短すぎます。", true},
      // The server gives up: OpenSSL offers no P-192, so no certificate is
      // verified, and nothing says which one was wrong.
      {"a P-192 key the server cannot use", testenv::p192_test_certificate(),
       testenv::p192_test_certificate().cert_file, true, "", true},
      {"a self-signed 1024-bit server certificate, refused by the library",
       testenv::weak_test_certificate(), testenv::weak_test_certificate().cert_file, true,
       "詳しい理由: 接続先の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める 2048 "
       "ビットに足りません。",
       true},
  };
  for (const Case& c : cases) {
    fake::FakeOpenAi tls(testenv::tls_options(c.cert, TLS1_3_VERSION));
    std::string url = tls.base_url();
    if (c.by_name) url.replace(url.find("127.0.0.1"), 9, "localhost");
    runner::Env settings = {{"SSL_CERT_FILE", c.trusted}};
    if (!c.library_rules) settings["OPENSSL_CONF"] = lowered;
    const runner::Result result = runner::run_with_pipe(
        testenv::program_env(home.path(), url, settings), "sk-proj-some-key\n");
    EXPECT_EQ(result.out, PROMPT + REJECTED + PROMPT) << c.name;
    const std::string why = c.why.empty() ? "" : c.why + "\n";
    EXPECT_EQ(result.err, general + why + KEY_NOT_SENT + "\n\n入力が終わったため終了します。\n")
        << c.name << ": " << result.err;
    EXPECT_EQ(tls.requests().size(), 0u) << c.name << ": the key crossed";
  }
}

// Strong chains are accepted, and the key crosses: ECDSA with SHA-256
// under an ECDSA root, the kind the service presents, and an RSASSA-PSS
// signature with SHA-256.
TEST_F(ApiKeyE2E, StrongChainsAreAccepted) {
  struct Case {
    const char* name;
    const testenv::SignedCertificate& chain;
  } cases[] = {
      {"ECDSA throughout", testenv::ecdsa_chain()},
      // The hash is the signature's parameters', not the key's (which, for
      // an rsaEncryption key, name none).
      {"RSASSA-PSS with SHA-256 by an RSA authority", testenv::pss_sha256_leaf()},
  };
  for (const Case& c : cases) {
    testenv::write_file(env_file(), "");  // no key saved: it is typed
    fake::FakeOpenAi tls(testenv::tls_options(c.chain.served));
    const runner::Result result =
        runner::run_with_pipe(testenv::program_env(home.path(), tls.base_url(),
                                                   {{"SSL_CERT_FILE", c.chain.trusted_file}}),
                              "sk-proj-some-key\n");
    EXPECT_THAT(result.out, ::testing::StartsWith(PROMPT + SAVED)) << c.name << ": " << result.err;
    EXPECT_EQ(tls.requests().size(), 1u) << c.name;
  }
}

// An address is named by an IP address entry alone, and that one is enough.
TEST_F(ApiKeyE2E, AnAddressEntryNamesTheServer) {
  const testenv::Certificate& cert = testenv::self_signed_naming("IP:127.0.0.1");
  fake::FakeOpenAi tls(testenv::tls_options(cert));
  const runner::Result result = runner::run_with_pipe(
      testenv::program_env(home.path(), tls.base_url(), {{"SSL_CERT_FILE", cert.cert_file}}),
      "sk-proj-some-key\n");
  EXPECT_THAT(result.out, ::testing::StartsWith(PROMPT + SAVED)) << result.err;
  EXPECT_EQ(tls.requests().size(), 1u);
}

TEST_F(ApiKeyE2E, SavedValidKeyAsksNothingAndLeavesTheFileUntouched) {
  const std::string content =
      "# my settings\r\nexport OTHER='x y'\n\nOPENAI_API_KEY=\"sk-proj-saved-1\"  # work\nLAST=1";
  testenv::write_file(env_file(), content);
  struct stat before;
  ::stat(env_file().c_str(), &before);
  const runner::Result result = run(ONE_QUIZ);
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_OK + "\n")) << result.out;
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testenv::read_file(env_file()), content);
  struct stat after;
  ::stat(env_file().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(model_checks(), 1u);
}

TEST_F(ApiKeyE2E, SavedKeyNowRefusedIsReplacedAndOtherEntriesStay) {
  testenv::write_file(env_file(),
                      "# mine\r\nexport OTHER='x y'\r\nOPENAI_API_KEY=sk-proj-old-1\r\nLAST=1");
  server.accept_keys({"sk-proj-new-1"});
  const runner::Result result = run("sk-proj-new-1\n" + ONE_QUIZ);
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_REFUSED + PROMPT + SAVED + "\n"))
      << result.out;
  EXPECT_EQ(testenv::read_file(env_file()),
            "# mine\r\nexport OTHER='x y'\r\nOPENAI_API_KEY=sk-proj-new-1\r\nLAST=1");
  EXPECT_EQ(result.exit_code, 0);
}

TEST_F(ApiKeyE2E, SavedKeyOfTheWrongFormGoesToThePromptSilently) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-notakey\n");
  const runner::Result result = run("");
  EXPECT_EQ(result.out, PROMPT);
  EXPECT_EQ(model_checks(), 0u);
}

TEST_F(ApiKeyE2E, KeyOnlyInTheEnvironmentIsTestedAndTheFileStaysEmpty) {
  const runner::Result result = run(ONE_QUIZ, {{"OPENAI_API_KEY", "sk-proj-from-env"}});
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_OK));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(testenv::read_file(env_file()), "");
  EXPECT_EQ(server.requests().back().authorization, "Bearer sk-proj-from-env");
}

TEST_F(ApiKeyE2E, UnwritableConfigFolderIsAFileError) {
  testenv::write_file(home.path() + "/.config/myapp", "not a folder");
  const runner::Result result = run("");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find(".config/myapp"), std::string::npos);
}

class ApiKeyOnTerminal : public ApiKeyE2E {
 protected:
  runner::Env env() const { return testenv::program_env(home.path(), server.base_url()); }
};

TEST_F(ApiKeyOnTerminal, FirstRunCreatesPrivateFileBeforePromptAndCtrlCRestoresEcho) {
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(PROMPT));
  EXPECT_EQ(testenv::file_mode(home.path() + "/.config/myapp"), 0700u);
  EXPECT_EQ(testenv::file_mode(env_file()), 0600u);
  EXPECT_EQ(testenv::read_file(env_file()), "");
  EXPECT_TRUE(session.echo_becomes(false)) << "the key prompt does not echo";
  session.send("\x03");
  const runner::Result result = session.wait();
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_NE(session.settings().c_lflag & ECHO, 0u) << "echo is back after Ctrl-C";
  EXPECT_EQ(result.out.find("terminate"), std::string::npos);
}

TEST_F(ApiKeyOnTerminal, TypedKeyNeverShowsAndTheQuizFollows) {
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(PROMPT));
  ASSERT_TRUE(session.echo_becomes(false));
  session.send("sk-proj-typed-secret\r");
  ASSERT_TRUE(session.expect(SAVED.substr(0, SAVED.size() - 1)));
  ASSERT_TRUE(session.expect("レベル番号（1〜3）を入力してください: "));
  EXPECT_NE(session.settings().c_lflag & ECHO, 0u);
  session.send("1\r");
  ASSERT_TRUE(session.expect("【第1問】"));
  session.send("\x03");
  const runner::Result result = session.wait();
  EXPECT_EQ(result.exit_code, 130);
  EXPECT_EQ(result.out.find("typed-secret"), std::string::npos);
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-typed-secret\n");
}

// On a terminal, where both streams meet, the reason comes first and the
// verdict right after it, as the read-me shows them.
TEST_F(ApiKeyOnTerminal, TheReasonForARefusalComesBeforeTheVerdict) {
  server.accept_keys({"sk-proj-the-right-one"});
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(PROMPT));
  ASSERT_TRUE(session.echo_becomes(false));
  session.send("sk-proj-wrong-one\r");
  ASSERT_TRUE(session.expect(PROMPT));
  EXPECT_NE(
      session.transcript().find("理由: サービスがこのキーを受け付けませんでした（HTTP 401）。\r\n" +
                                REJECTED.substr(0, REJECTED.size() - 1) + "\r\n"),
      std::string::npos)
      << session.transcript();
  session.send("\x03");
  session.wait();
}

// Echo is off before the prompt shows: a key typed the instant it appears
// is never shown.
TEST_F(ApiKeyOnTerminal, EchoIsOffBeforeThePromptAppears) {
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(PROMPT));
  EXPECT_EQ(session.settings().c_lflag & ECHO, 0u) << "the prompt showed with echo still on";
  session.send("sk-proj-typed-at-once\r");
  ASSERT_TRUE(session.expect(SAVED.substr(0, SAVED.size() - 1)));
  session.send("\x03");
  session.wait();
  EXPECT_EQ(session.transcript().find("typed-at-once"), std::string::npos) << session.transcript();
}

// A line typed while the saved key was being checked was meant for something
// else: it is not echoed (a prompt for the key may follow), it is dropped,
// never sent as a key, and the key typed after the prompt is the one checked
// and saved.
TEST_F(ApiKeyOnTerminal, TypeaheadBeforeThePromptIsNotTakenAsTheKey) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-old-saved\n");
  fake::Reply slow_refusal = fake::error_reply(401, "bad key");
  slow_refusal.delay_ms = 1'000;
  server.script_models(slow_refusal);
  runner::PtySession session(env());
  for (int i = 0; i < 500 && server.requests().empty(); ++i) ::usleep(10'000);
  ASSERT_EQ(server.requests().size(), 1u) << "the saved key is being checked";
  session.send("sk-proj-typed-early\r");
  ASSERT_TRUE(session.expect(PROMPT));
  session.send("sk-proj-typed-after\r");
  ASSERT_TRUE(session.expect(SAVED.substr(0, SAVED.size() - 1))) << session.transcript();
  session.send("\x03");
  session.wait();
  for (const auto& request : server.requests())
    EXPECT_NE(request.authorization, "Bearer sk-proj-typed-early");
  EXPECT_EQ(testenv::read_file(env_file()), "OPENAI_API_KEY=sk-proj-typed-after\n");
  EXPECT_EQ(session.transcript().find("typed-early"), std::string::npos) << session.transcript();
}

// Typing is hidden only while a prompt for the key may still come: once the
// saved key is accepted, what the learner types shows again.
TEST_F(ApiKeyOnTerminal, EchoReturnsOnceTheSavedKeyIsAccepted) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-good-saved\n");
  fake::Reply slow_ok = fake::body_reply(200, R"({"object":"list","data":[]})");
  slow_ok.delay_ms = 500;
  server.script_models(slow_ok);
  runner::PtySession session(env());
  ASSERT_TRUE(session.echo_becomes(false)) << "hidden while the saved key is checked";
  ASSERT_TRUE(session.expect(SAVED_OK.substr(0, SAVED_OK.size() - 1)));
  EXPECT_TRUE(session.echo_becomes(true));
  session.send("\x03");
  session.wait();
}

// The prompt nests inside the wait that hid typing while the saved key was
// checked: ending the inner hiding must not show what is typed while the
// outer one still holds, at the second prompt as at the first.
TEST_F(ApiKeyOnTerminal, AfterARefusedSavedKeyAndARefusedTypedKeyTypingStaysHidden) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-old-saved\n");
  server.accept_keys({"sk-proj-typed-second"});
  runner::PtySession session(env());
  ASSERT_TRUE(session.expect(SAVED_REFUSED.substr(0, SAVED_REFUSED.size() - 1) + "\r\n" + PROMPT));
  session.send("sk-proj-typed-first\r");
  ASSERT_TRUE(session.expect(REJECTED.substr(0, REJECTED.size() - 1) + "\r\n" + PROMPT))
      << session.transcript();
  EXPECT_EQ(session.settings().c_lflag & ECHO, 0u) << "the second prompt shows what is typed";
  session.send("sk-proj-typed-second\r");
  ASSERT_TRUE(session.expect(SAVED.substr(0, SAVED.size() - 1))) << session.transcript();
  session.send("\x03");
  session.wait();
  for (const std::string typed : {"typed-first", "typed-second"})
    EXPECT_EQ(session.transcript().find(typed), std::string::npos) << session.transcript();
}

TEST_F(ApiKeyOnTerminal, TerminationSignalsAlsoRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    runner::PtySession session(env());
    ASSERT_TRUE(session.expect(PROMPT));
    ASSERT_TRUE(session.echo_becomes(false));
    session.signal(sig);
    const runner::Result result = session.wait();
    EXPECT_EQ(result.exit_code, 128 + sig);
    EXPECT_NE(session.settings().c_lflag & ECHO, 0u) << "signal " << sig;
  }
}

// An exported but empty variable holds no key: the saved one is used, not
// asked for again on every run.
TEST_F(ApiKeyE2E, AnEmptyKeyInTheEnvironmentDoesNotHideTheSavedOne) {
  testenv::write_file(env_file(), "OPENAI_API_KEY=sk-proj-saved-1\n");
  server.accept_keys({"sk-proj-saved-1"});
  const runner::Result result = run(ONE_QUIZ, {{"OPENAI_API_KEY", ""}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_OK)) << result.out;
  for (const auto& r : server.requests())
    EXPECT_EQ(r.authorization, "Bearer sk-proj-saved-1") << r.path;
}

// Where the key is kept is decided before the file is read: with HOME unset,
// a HOME= line in the file must not move it, and a relative HOME must not put
// it under the current folder. Both fall back to the account's home, which
// the test replaces in a private mount namespace.
TEST_F(ApiKeyE2E, TheKeysPlaceIsDecidedBeforeTheFileIsRead) {
  testenv::TempDir account_home, elsewhere, cwd;
  const std::vector<std::string> command = testenv::with_private_mounts(
      {{account_home.path(), ::getpwuid(::getuid())->pw_dir}},
      {"/bin/sh", "-c", "cd \"$0\" && exec \"$1\"", cwd.path(), runner::program_path()});
  if (command.empty()) GTEST_SKIP() << "no private mount namespace here (unshare -m)";
  const std::string file = testenv::env_file_in(account_home.path());
  const std::string saved = "HOME=" + elsewhere.path() + "\nOPENAI_API_KEY=sk-proj-old-1\n";
  server.accept_keys({"sk-proj-new-1"});
  for (const char* home_value : {"", "relative/home"}) {
    testenv::write_file(file, saved);
    runner::Env env = {{"OPENAI_BASE_URL", server.base_url()}, {"PATH", "/usr/bin:/bin"}};
    if (*home_value != '\0') env["HOME"] = home_value;
    const runner::Result result =
        runner::run_command(command, env, "sk-proj-new-1\n" + ONE_QUIZ, {}, 30'000);
    EXPECT_EQ(result.exit_code, 0) << home_value << ": " << result.err;
    EXPECT_THAT(result.out, ::testing::StartsWith(SAVED_REFUSED + PROMPT + SAVED)) << result.out;
    EXPECT_EQ(testenv::read_file(file),
              "HOME=" + elsewhere.path() + "\nOPENAI_API_KEY=sk-proj-new-1\n")
        << "HOME=" << home_value;
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() + "/.config")) << home_value;
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << home_value;
  }
}

}  // namespace

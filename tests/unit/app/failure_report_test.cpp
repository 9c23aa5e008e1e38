/*
 * Pins the exact Japanese text a learner reads when a chat request, a model choice, a key check, a
 * certificate or a settings file fails. The tests build the failure by hand, as a ServiceError,
 * HttpResponse, CertificateRefusal or FileError, hand it to the matching describe function and
 * compare the result, so no request has to be sent. Reports of several lines pass through joined
 * first, while the key check functions return a single string. The expected strings act as the
 * specification: rewording a message means changing it here as well.
 */
#include "app/failure_report.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "apikey/input_key2.h"
#include "dialogue/dialogue.h"
#include "openai_api/certificate_policy.h"
#include "platform/files.h"

namespace {

using openai_api::Failure;
using openai_api::ServiceError;

// Ends each line with a break, the last one included, so {"a", "b"} becomes "a\nb\n" and the
// expected texts end in a break too. A single element "a\nb" would give the same text, so a test
// that cares about the number of lines has to look at the vector itself.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// What a learner reads for each way a chat request can finally fail: one or
// two Japanese lines saying what failed and what to do, then the service's
// own words when it sent any.
TEST(FailureReport, SaysWhatFailedAndWhatToDo) {
  const std::string env_file = "/home/u/.config/myapp/.env";
  struct Case {
    // After the kind and the technical detail come the HTTP status, the service's own message with
    // its codes, and the model asked for. A code such as insufficient_quota or model_not_found
    // appears in the second field in some cases and in the third in others, and both must lead to
    // the same text. Without model_not_found, a 404 reads as an ordinary refusal even though a
    // model is named.
    ServiceError error;
    // The technical detail is shown for a failed connection but not for a timeout or an oversized
    // reply. A 429 depends on its code: insufficient_quota says that no credit is left, while
    // rate_limit_exceeded also suggests waiting. The limit of 4 MiB in the last case is the
    // 4194304 bytes of its detail, 4 x 1024 x 1024.
    std::string expected;
  } cases[] = {
      {ServiceError(Failure::kConnection, "Could not resolve proxy: proxy.test"),
       "エラー: サービスに接続できませんでした。ネットワークやプロキシの設定を確認してください。\n"
       "詳細: Could not resolve proxy: proxy.test\n"},
      {ServiceError(Failure::kTimeout, "Operation timed out after 120000 milliseconds"),
       "エラー: サービスからの応答が時間内に届きませんでした。\n"
       "ネットワークの状態を確認して、しばらくしてからもう一度お試しください。\n"},
      {ServiceError(Failure::kStatus, "HTTP 401", 401, {"Incorrect API key provided: sk-***.", ""}),
       "エラー: APIキーがサービスに拒否されました（HTTP 401）。\n"
       "キーの保存先 /home/u/.config/myapp/.env と、環境変数 OPENAI_API_KEY を確認してください。\n"
       "サービスからのメッセージ: Incorrect API key provided: sk-***.\n"},
      {ServiceError(Failure::kStatus, "HTTP 403", 403),
       "エラー: このAPIキーには利用が許可されていません（HTTP 403）。\n"},
      {ServiceError(Failure::kStatus, "HTTP 503", 503),
       "エラー: サービス側で障害が起きています（HTTP "
       "503）。\nしばらくしてからもう一度お試しください。\n"},
      {ServiceError(
           Failure::kStatus, "HTTP 404", 404,
           {"The model `gpt-4` does not exist or you do not have access to it.", "model_not_found"},
           "gpt-4"),
       "エラー: モデル「gpt-4」は、このAPIキーでは使えないか、提供が終了しています（HTTP 404）。\n"
       "お使いのアカウントで利用できるモデルを確認してください。\n"
       "サービスからのメッセージ: The model `gpt-4` does not exist or you do not have access to "
       "it.\n"},
      {ServiceError(Failure::kStatus, "HTTP 404", 404, {"Not found", ""}, "gpt-4"),
       "エラー: サービスが要求を受け付けませんでした（HTTP 404）。\n"
       "サービスからのメッセージ: Not found\n"},
      {ServiceError(Failure::kStatus, "HTTP 429", 429,
                    {"You exceeded your current quota", "insufficient_quota"}),
       "エラー: このAPIキーのアカウントには、利用できるクレジットが残っていません（HTTP 429）。\n"
       "アカウントの支払い（Billing）の設定で、残高と利用上限を確認してください。\n"
       "サービスからのメッセージ: You exceeded your current quota\n"},
      {ServiceError(Failure::kStatus, "HTTP 429", 429,
                    {"You exceeded your current quota", "", "insufficient_quota"}),
       "エラー: このAPIキーのアカウントには、利用できるクレジットが残っていません（HTTP 429）。\n"
       "アカウントの支払い（Billing）の設定で、残高と利用上限を確認してください。\n"
       "サービスからのメッセージ: You exceeded your current quota\n"},
      {ServiceError(Failure::kStatus, "HTTP 404", 404,
                    {"The model `gpt-4` does not exist", "", "model_not_found"}, "gpt-4"),
       "エラー: モデル「gpt-4」は、このAPIキーでは使えないか、提供が終了しています（HTTP 404）。\n"
       "お使いのアカウントで利用できるモデルを確認してください。\n"
       "サービスからのメッセージ: The model `gpt-4` does not exist\n"},
      {ServiceError(Failure::kStatus, "HTTP 429", 429,
                    {"Rate limit reached", "rate_limit_exceeded"}),
       "エラー: リクエストが多すぎるか、クレジットが残っていません（HTTP 429）。\n"
       "しばらく待ってから、またはご利用状況を確認してから、もう一度お試しください。\n"
       "サービスからのメッセージ: Rate limit reached\n"},
      {ServiceError(Failure::kTooLarge, "reply larger than 4194304 bytes"),
       "エラー: サービスからの応答が大きすぎるため、読み込みを中止しました（上限 4 MiB）。\n"
       "接続先（OPENAI_BASE_URL）が正しいか確認してください。\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(app::describe_service_error(c.error, env_file)), c.expected);
}

// A refusal with none left to try: the role, where to choose another, and
// what the list offered, or that it offered nothing, or that it was unread.
TEST(ModelReport, ARefusalNamesTheRoleTheVariableAndWhatIsOffered) {
  const std::string env_file = "/home/u/.config/myapp/.env";
  const ServiceError gone(Failure::kStatus, "HTTP 404", 404,
                          {"The model `gpt-4` does not exist", "model_not_found"}, "gpt-4");
  // These lines are the same whatever the model list held. They name both places where the setting
  // can be made, the environment variable and the line in the env file, so the learner can act
  // even when no list was read.
  const std::string head =
      "エラー: 問題の作成に使うモデル「gpt-4」は、このサービスでは使えないか、提供が終了しています"
      "（HTTP 404）。\n"
      "別のモデルを、環境変数 QUORVATH_QUESTION_MODEL か、/home/u/.config/myapp/.env の "
      "QUORVATH_QUESTION_MODEL= の行で指定してください。\n";
  const std::string said = "サービスからのメッセージ: The model `gpt-4` does not exist\n";
  struct Case {
    const char* name;
    // Optional because an empty list and a missing list are different facts. Turning nullopt into
    // an empty vector would tell the learner that the service offers no models when the list was
    // simply not read.
    std::optional<std::vector<std::string>> offered;
    std::string line;
  } cases[] = {
      {"offered", std::vector<std::string>{"qwen2.5:7b", "llama3.1:8b"},
       "このサービスで使えるモデル: qwen2.5:7b、llama3.1:8b\n"},
      {"an empty list", std::vector<std::string>{},
       "このサービスは、使えるモデルを一つも挙げていません。\n"},
      {"an unread list", std::nullopt,
       "このサービスで使えるモデルの一覧は、読み取れませんでした。\n"},
  };
  for (const Case& c : cases) {
    // The order is fixed: what failed and how to choose another model, then the line about the
    // list, then the service's own words last.
    const app::ModelRefused refused(app::Role::kQuestion, gone, false, c.offered);
    EXPECT_EQ(joined(app::describe_model_refused(refused, env_file)), head + c.line + said)
        << c.name;
  }
}

// A rejected setting is shown on one line of its own, and never shows a key
// pasted into it: the mask comes before the cut, which a whole-key match
// would no longer find.
TEST(ModelReport, ARejectedSettingStaysOneLineAndShowsNoKey) {
  const std::string secret = "Abc0123456789defGHIJ_klmnopqrstuvwxyz-0123456789ABCDEFGHIJ";
  const std::string key = "sk-proj-" + secret;
  // Adding the 58-character secret repeatedly gives 58, 116 and then 174 characters, and the
  // resize cuts that to exactly 156. With the 8 characters of sk-proj- in front, the key has 164.
  std::string long_secret;
  while (long_secret.size() < 156) long_secret += secret;
  long_secret.resize(156);
  const std::string long_key = "sk-proj-" + long_secret;  // 164 characters
  // This has to come before the reports are built. The percent-encoded case writes sk%2Dproj%2D
  // where the key has sk-proj-, so a plain search for the saved key would not find it there.
  dialogue::hide_everywhere(long_key);                    // the key the env file holds
  struct Case {
    const char* name;
    std::string value;
    // Holds the part after sk-proj- only, so the check below does not object if a report shows the
    // prefix.
    std::string secret;  // "" when there is none
  } cases[] = {
      {"CR LF and a forged line", "gpt\r\nエラー: 偽の行", ""},
      {"a lone CR", "gpt\rx", ""},
      {"U+2028", "gpt\u2028x", ""},
      {"U+2029", "gpt\u2029x", ""},
      {"a key with a trailing space", key + " ", secret},
      {"a 164-character key ending in CR", long_key + "\r", long_secret},
      {"a key inside a longer value", "model=" + key + " please", secret},
      {"the saved key, percent-encoded", "sk%2Dproj%2D" + long_secret + " ", long_secret},
  };
  for (const Case& c : cases) {
    // The setting can come from the environment or from the env file, and the masking and the
    // single line must hold for both.
    for (const bool from_env_file : {false, true}) {
      const app::ModelSettingError error(app::Role::kGrading, {c.value, from_env_file});
      const std::vector<std::string> lines =
          app::describe_model_setting_error(error, "/home/u/.config/myapp/.env");
      // An assertion rather than an expectation, because lines[0] is read below. The count also
      // catches a value that was split over extra elements, which the search for break characters
      // alone would miss.
      ASSERT_EQ(lines.size(), 2u) << c.name;
      for (const std::string& line : lines)
        for (const char* brk : {"\n", "\r", "\u2028", "\u2029"})
          EXPECT_EQ(line.find(brk), std::string::npos) << c.name;
      // Slides a window of 16 characters over the secret, so a key that was merely shortened still
      // fails if 16 characters in a row are shown. For the 58-character secret i runs from 0 to
      // 42. Writing the bound as i + 16 matters: size() - 16 would wrap around for an empty
      // secret, whereas this form skips the loop.
      for (size_t i = 0; i + 16 <= c.secret.size(); ++i)
        ASSERT_EQ(lines[0].find(c.secret.substr(i, 16)), std::string::npos)
            << c.name << ": " << lines[0];
    }
  }
}

// Why a key check failed goes to standard error, one line, never the key.
TEST(KeyCheckReport, NamesTheCause) {
  using openai_api::HttpResponse;
  // Stands for a reply that arrived: only the status is set, and the transport error keeps its
  // default.
  auto answered = [](long status) {
    HttpResponse r;
    r.status = status;
    return r;
  };
  // Stands for a request that got no reply from the service, so status is left alone. A proxy's
  // own answer travels separately in proxy_status: with CURLE_RECV_ERROR and 407 the report must
  // speak of the proxy's login and not of a broken connection.
  auto failed = [](int curl_code, long proxy_status = 0) {
    HttpResponse r;
    r.transport_error = curl_code;
    r.proxy_status = proxy_status;
    return r;
  };
  struct Case {
    HttpResponse response;
    std::string expected;
  } cases[] = {
      {answered(401), "理由: サービスがこのキーを受け付けませんでした（HTTP 401）。"},
      {answered(403),
       "理由: サービスが利用を許可しませんでした（HTTP "
       "403）。対応していない国や地域からの接続か、キーの権限が足りないことが考えられます。"},
      {answered(429), "理由: 利用の上限に達しているか、クレジットが残っていません（HTTP 429）。"},
      {answered(502), "理由: サービス側で障害が起きています（HTTP 502）。"},
      {answered(404),
       "理由: サービスが想定外の応答を返しました（HTTP "
       "404）。接続先（OPENAI_BASE_URL）を確認してください。"},
      {failed(CURLE_OPERATION_TIMEDOUT),
       "理由: 5秒以内にサービスから応答がありませんでした。ネットワークの状態を確認してください。"},
      {failed(CURLE_RECV_ERROR, 407),
       "理由: プロキシが認証を求めています（HTTP 407）。プロキシの設定（HTTPS_PROXY "
       "など）にユーザー名とパスワードを含めてください。"},
      {failed(CURLE_COULDNT_RESOLVE_PROXY),
       "理由: プロキシを通じて接続できませんでした。プロキシの設定（HTTPS_PROXY "
       "など）を確認してください。"},
      {failed(CURLE_PEER_FAILED_VERIFICATION),
       "理由: 接続先の証明書を検証できませんでした。SSL_CERT_FILE "
       "などの証明書の設定や、社内プロキシの証明書を確認してください。"},
      {failed(CURLE_COULDNT_CONNECT),
       "理由: "
       "サービス（またはプロキシ）に接続できませんでした。ネットワークとプロキシの設定を確認して"
       "ください。"},
      {failed(CURLE_WEIRD_SERVER_REPLY),
       "理由: "
       "サービスの応答が想定外の形式で、読み取れませんでした。接続先（OPENAI_BASE_URL）やプロキシ"
       "の設定を確認してください。"},
  };
  // No service address is passed here, so a refused connection gets the general text about the
  // network and the proxy. The next test supplies addresses.
  for (const Case& c : cases) EXPECT_EQ(apikey::describe_key_check_failure(c.response), c.expected);
}

// Nothing answering at a plain-http address, always this machine's, is a
// server of the learner's own that is not running: the line names the
// address and says to start it. Elsewhere, and for other failures there,
// the network is the suspect.
TEST(KeyCheckReport, NothingOnThisMachineMeansStartTheServer) {
  // One failure serves the whole table, so any difference between the texts comes from the address
  // alone.
  openai_api::HttpResponse refused;
  refused.transport_error = CURLE_COULDNT_CONNECT;
  const std::string network =
      "理由: サービス（またはプロキシ）に接続できませんでした。ネットワークとプロキシの設定を確認"
      "してください。";
  struct Case {
    const char* base_url;
    std::string expected;
  } cases[] = {
      {"http://localhost:11434/v1",
       "理由: このパソコンの http://localhost:11434/v1 に接続できませんでした。そのアドレスで動く"
       "はずのサーバー（Ollama や llama-server など）を起動してから、もう一度お試しください。"},
      {"http://127.0.0.1:8080/v1/",
       "理由: このパソコンの http://127.0.0.1:8080/v1 に接続できませんでした。そのアドレスで動く"
       "はずのサーバー（Ollama や llama-server など）を起動してから、もう一度お試しください。"},
      // Over TLS a proxy may stand between: the failure may be the proxy's.
      {"https://localhost:8443/v1", network},
      {"https://api.example.test/v1", network},
      {"", network},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        apikey::describe_key_check_failure(refused, openai_api::parse_service_address(c.base_url)),
        c.expected)
        << c.base_url;
  // The local address is not enough to choose the advice to start a server; the failure must also
  // be a refused connection. The same kind of address with a timeout keeps the ordinary text.
  openai_api::HttpResponse late;
  late.transport_error = CURLE_OPERATION_TIMEDOUT;
  EXPECT_EQ(
      apikey::describe_key_check_failure(
          late, openai_api::parse_service_address("http://127.0.0.1:8080/v1")),
      "理由: 5秒以内にサービスから応答がありませんでした。ネットワークの状態を確認してください。");
}

// A check that got no answer did not judge the key, a refused certificate
// kept the key from leaving, and a 429 may be the account rather than the
// key: a second line says so, so that a learner
// offline does not type a good key again and again. A refusal of the key
// itself gets no second line.
TEST(KeyCheckReport, SaysWhenTheKeyWasNotJudged) {
  using openai_api::HttpResponse;
  const std::string not_judged =
      "注意: サービスから応答がなかったため、キーが正しいかどうかは確かめられていません。"
      "ネットワークにつながってから次の入力欄に同じキーを入力すると、もう一度確かめます。"
      "やめるときは Ctrl-C を押してください。";
  const std::string key_not_sent =
      "注意: 接続先の証明書を受け付けなかったため、キーは送っていません。"
      "パソコンの日付と時刻や、通信の中身を検査するプロキシ（会社のネットワークなど）を確かめて"
      "直したら、次の入力欄に同じキーを入力すると、もう一度確かめます。"
      "SSL_CERT_FILE の設定を変えるときや、やめるときは Ctrl-C を押してください。";
  const std::string maybe_credit =
      "注意: "
      "キー自体は正しい可能性があります。アカウントのクレジットや利用上限を、アカウントの支払い"
      "（Billing）の設定で確認してください。";
  struct Case {
    // CURLE_OK means that a reply arrived, so the status decides. With any other code the status
    // is 0 and the transport error decides. Certificate failures are kept apart from the other
    // transport errors because there the text can say for certain that the key was not sent.
    int curl_code;
    long status;
    // An empty string means that no second line is shown. That covers 500 as well as the refusals:
    // the service did answer, so the text about a missing answer would be untrue.
    std::string expected;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, 0, not_judged},
      {CURLE_COULDNT_RESOLVE_HOST, 0, not_judged},
      {CURLE_OPERATION_TIMEDOUT, 0, not_judged},
      {CURLE_COULDNT_RESOLVE_PROXY, 0, not_judged},
      {CURLE_PEER_FAILED_VERIFICATION, 0, key_not_sent},
      {CURLE_SSL_CACERT_BADFILE, 0, key_not_sent},
      {CURLE_OK, 429, maybe_credit},
      {CURLE_OK, 401, ""},
      {CURLE_OK, 403, ""},
      {CURLE_OK, 500, ""},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.transport_error = c.curl_code;
    r.status = c.status;
    EXPECT_EQ(apikey::describe_unjudged_key(r), c.expected) << c.curl_code << " " << c.status;
  }
  // curl uses CURLE_SSL_CONNECT_ERROR for many kinds of failed handshake, so the code alone does
  // not point to an old TLS version. The library's message is set as well because it names the
  // unsupported protocol.
  HttpResponse old_tls;
  old_tls.transport_error = CURLE_SSL_CONNECT_ERROR;
  old_tls.transport_message = "error:0A000102:SSL routines::unsupported protocol";
  EXPECT_EQ(
      apikey::describe_key_check_failure(old_tls),
      "理由: 接続先と TLS 1.2 以上で安全に接続できませんでした。接続先が古い TLS "
      "にしか対応していないことが考えられます。接続先（OPENAI_BASE_URL）や社内プロキシの設定を確認"
      "してください。");
  // An exception has no response to describe, so its own text is put in the brackets of a general
  // sentence.
  EXPECT_EQ(apikey::describe_unexpected_check_failure(std::runtime_error("curl init")),
            "理由: キーを確認する途中で予期しない問題が起きました（curl init）。");
}

// The reason line after a refused certificate names what and where, from the
// program's own check or the TLS library's verification; where neither says,
// it says so without inventing a place or a size.
TEST(KeyCheckReport, ACertificateRefusalSaysWhatAndWhere) {
  using openai_api::CertificateRefusal;
  using Reason = CertificateRefusal::Reason;
  // Positions count up from the server's own certificate at 0. Whether a certificate is the
  // trusted one at the top is a separate flag, since its position depends on the length of the
  // chain: it is 0 for a self-signed server and 2 in the longer chain below.
  const auto placed = [](Reason reason, size_t position, bool at_anchor) {
    CertificateRefusal refusal;
    refusal.reason = reason;
    refusal.position_known = true;
    refusal.position = position;
    refusal.at_anchor = at_anchor;
    return refusal;
  };
  // Both descriptions fit here, position 0 and the trusted top. The position must win, because the
  // learner should be pointed to the server's certificate and not to one in the trust store.
  CertificateRefusal self_signed_weak = placed(Reason::kWeakKey, 0, true);
  self_signed_weak.rsa_bits = 1024;
  CertificateRefusal weak_anchor = placed(Reason::kWeakKey, 2, true);
  weak_anchor.rsa_bits = 1024;
  CertificateRefusal sha1_intermediate = placed(Reason::kWeakSignature, 1, false);
  sha1_intermediate.signature = "SHA-1";
  CertificateRefusal p192_leaf = placed(Reason::kWeakKey, 0, false);
  p192_leaf.ec_bits = 192;
  // OpenSSL's words alone ("key too weak"), then with the place its
  // verification gave.
  const CertificateRefusal said = openai_api::refusal_in_library_message(
      "SSL certificate problem: EE certificate key too weak", "h");
  // The depth is left at its default, and the expected texts show that this is taken as the
  // server's own certificate.
  platform::LibraryRefusal leaf;
  leaf.certificate.rsa_bits = 1024;
  platform::LibraryRefusal ecdsa_sha1_intermediate;
  ecdsa_sha1_intermediate.depth = 1;
  // The library names the algorithm by its object identifier, here ECDSA with SHA-1. The report
  // has to turn that into the readable name SHA-1.
  ecdsa_sha1_intermediate.certificate.signature_algorithm = "1.2.840.10045.4.1";
  struct Case {
    const char* name;
    CertificateRefusal refusal;
    std::string expected;
  } cases[] = {
      {"a self-signed server certificate is the server's own", self_signed_weak,
       "詳しい理由: 接続先の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める 2048 "
       "ビットに足りません。"},
      {"the anchor at the top", weak_anchor,
       "詳しい理由: 信頼されている最上位の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める "
       "2048 ビットに足りません。"},
      {"an intermediate", sha1_intermediate,
       "詳しい理由: 中間証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
      {"an elliptic curve", p192_leaf,
       "詳しい理由: 接続先の証明書の鍵が 192 ビットの楕円曲線暗号で、短すぎます。"},
      {"the library's words alone", said,
       "詳しい理由: 証明書チェーンの中に短すぎる鍵があるため、TLS "
       "ライブラリが受け付けませんでした。"},
      {"the library's words with its place", openai_api::with_library_place(said, leaf),
       "詳しい理由: 接続先の証明書の RSA 鍵が 1024 ビットで、このプログラムが求める 2048 "
       "ビットに足りません。"},
      {"ECDSA with SHA-1 by the library",
       openai_api::with_library_place(
           openai_api::refusal_in_library_message(
               "SSL certificate problem: CA signature digest algorithm too weak", "h"),
           ecdsa_sha1_intermediate),
       "詳しい理由: 中間証明書の署名が SHA-1 で、このプログラムは安全な方式と認めていません。"},
  };
  // The two cases built from said show what each source adds. The words alone give only the
  // reason, so the text speaks of a key somewhere in the chain and names no size. Adding the place
  // supplies the certificate and its 1024 bits, and the text becomes the same as for the program's
  // own check.
  for (const Case& c : cases)
    EXPECT_EQ(apikey::describe_certificate_refusal(c.refusal), c.expected) << c.name;
  // A date names the certificate where the library said which; a name,
  // never.
  platform::LibraryRefusal intermediate_dates = leaf;
  // Copied from leaf, so the 1024-bit key is still recorded here. The expected texts below mention
  // only dates: the library's words choose the reason, and the recorded place only says which
  // certificate is meant.
  intermediate_dates.depth = 1;
  platform::LibraryRefusal anchor_dates = leaf;
  anchor_dates.depth = 2;
  anchor_dates.at_anchor = true;
  // Follows the same path as the table: the words become a refusal, the place is added to it, and
  // the result is described.
  const auto library_said = [](const char* words, const platform::LibraryRefusal& where) {
    return apikey::describe_certificate_refusal(
        openai_api::with_library_place(openai_api::refusal_in_library_message(words, "h"), where));
  };
  EXPECT_EQ(library_said("SSL certificate problem: certificate has expired", leaf),
            "詳しい理由: 接続先の証明書の有効期限が切れています。パソコンの日付と時刻が正しいかも"
            "確認してください。");
  EXPECT_EQ(library_said("SSL certificate problem: certificate has expired", intermediate_dates),
            "詳しい理由: 中間証明書の有効期限が切れています。パソコンの日付と時刻が正しいかも確認"
            "してください。");
  EXPECT_EQ(library_said("SSL certificate problem: certificate is not yet valid", anchor_dates),
            "詳しい理由: 信頼されている最上位の証明書の有効期間がまだ始まっていません。パソコンの"
            "日付と時刻が正しいかも確認してください。");
  // A place is passed in, yet position_known has to stay false, so that a report cannot tie a name
  // mismatch to a position in the chain.
  EXPECT_FALSE(openai_api::with_library_place(openai_api::refusal_in_library_message(
                                                  "no alternative certificate subject name", "h"),
                                              leaf)
                   .position_known);
}

TEST(FileReport, SpecialAndOversizedFilesAreNamed) {
  using Problem = platform::FileError::Problem;
  // The first line names the path and the problem, and the second says what to do about it.
  EXPECT_EQ(
      joined(app::describe_file_error(platform::FileError("/h/.env", Problem::kNotRegularFile))),
      "エラー: /h/.env は通常のファイルではないため、読み書きしません。\n"
      "そこにある名前付きパイプやデバイスなどを取り除いてから、もう一度お試しください。\n");
  // This limit is 1 MiB and belongs to settings files; the 4 MiB in the first test is for replies
  // from the service. The text adds that the file was not changed, so the learner need not fear
  // for its contents.
  EXPECT_EQ(joined(app::describe_file_error(platform::FileError("/h/.env", Problem::kTooLarge))),
            "エラー: /h/.env が大きすぎるため、読み込みません（上限 1 MiB）。\n"
            "設定ファイルとして正しいファイルか確認してください。ファイルは変更していません。\n");
}

// A file or folder someone else could change stops the program before the
// file is read; the report names the path that failed, and the advice fits it.
TEST(ExposureReport, StrictModeRefusalsNameThePathAndTheRemedy) {
  using Problem = platform::FileError::Problem;
  // Shared by the refusals over write access and ownership, where the contents cannot be relied
  // on. The dangling link, the held lock and the UTF-16 file have texts of their own without it.
  const std::string untouched =
      "設定を書き換えられるおそれがあるため、APIキーの保存先からは何も読み込まず、何も書き込みませ"
      "ん"
      "。\n";
  struct Case {
    // A third argument of true marks the path as a folder. It changes the noun in the advice on
    // ownership, and the same flag goes to private_access_command when the expected text is built.
    // Calling that function here leaves the exact command out of this test, which checks only that
    // the report contains it for the right path and kind.
    platform::FileError error;
    std::string report;
  } cases[] = {
      {platform::FileError("/h/.env", Problem::kOthersCanWrite),
       "エラー: /h/.env を、ほかのユーザーも書き換えられます。\n" + untouched +
           "自分だけが使えるように " + platform::private_access_command("/h/.env", false) +
           " を実行してから、もう一度お試しください。\n"},
      {platform::FileError("/h/.config", Problem::kOthersCanWrite, true),
       "エラー: /h/.config を、ほかのユーザーも書き換えられます。\n" + untouched +
           "自分だけが使えるように " + platform::private_access_command("/h/.config", true) +
           " を実行してから、もう一度お試しください。\n"},
      {platform::FileError("/srv/x.env", Problem::kNotTheUsers),
       "エラー: /srv/x.env の所有者が、あなたでも管理者でもありません。\n" + untouched +
           "自分のファイルに置き換えるか、そこを指すリンクを取り除いてから、もう一度お試しください"
           "。"
           "\n"},
      {platform::FileError("/srv", Problem::kNotTheUsers, true),
       "エラー: /srv の所有者が、あなたでも管理者でもありません。\n" + untouched +
           "自分のフォルダーに置き換えるか、そこを指すリンクを取り除いてから、もう一度お試しくださ"
           "い"
           "。\n"},
      {platform::FileError("/h/.env", Problem::kDanglingLink),
       "エラー: /h/.env はリンクですが、リンク先のファイルがありません。\n"
       "リンクを取り除くか、リンク先にファイルを用意してから、もう一度お試しください。\n"},
      {platform::FileError("/h/.env.lock", Problem::kLockHeld),
       "エラー: /h/.env.lock を、ほかのプログラムが 10 秒以上使ったままです。\n"
       "ほかに実行中のこのプログラムを終了してから、もう一度お試しください。設定ファイルは変更して"
       "いません。\n"},
      {platform::FileError("/h/.env", Problem::kUtf16),
       "エラー: /h/.env は UTF-16 で保存されているため、読み込みません。\n"
       "メモ帳で開き、「名前を付けて保存」で文字コードに「UTF-8」を選んで保存し直してから、"
       "もう一度お試しください。ファイルは変更していません。\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(app::describe_file_error(c.error)), c.report) << c.error.path();
}

// The text opens with the word for a warning and not for an error, and it leaves out the sentence
// that nothing was read or written, because being readable by others does not stop the program.
// The remedy is the same command as for a file that others can write.
TEST(ExposureReport, AFileOthersCanReadIsAWarning) {
  const std::string file = "/h/.config/myapp/.env";
  EXPECT_EQ(joined(app::describe_readable_file(file)),
            "警告: /h/.config/myapp/.env "
            "を、ほかのユーザーも読めます。APIキーを読まれるおそれがあります。\n" +
                platform::private_access_command(file, false) +
                " を実行して、自分だけが読めるようにしてください。\n");
}

}  // namespace

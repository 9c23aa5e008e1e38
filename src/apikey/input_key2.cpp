#include "apikey/input_key2.h"

#include <optional>

#include "apikey/env_file.h"
#include "dialogue/dialogue.h"
#include "openai_api/list_models.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "text/display.h"
#include "text/unicode.h"

namespace apikey {

namespace {

static_assert(openai_api::LIST_MODELS_TIMEOUT_MS == 5'000, "the time-out reason names 5 seconds");

constexpr std::string_view SAVED_KEY_ACCEPTED =
    "保存されたAPIキーが確認されました。アクセスを許可します。";
constexpr std::string_view SAVED_KEY_REJECTED =
    "保存されたAPIキーは形式は正しいですが、無効です。再入力してください。";
constexpr std::string_view KEY_PROMPT = "OpenAIのAPIキーを入力してください：";
constexpr std::string_view WRONG_FORM = "無効なAPIキーです。形式を確認してください。";
constexpr std::string_view KEY_REJECTED =
    "APIキーの形式は正しいですが、無効です。もう一度確認してください。";
constexpr std::string_view KEY_SAVED = "APIキーが保存されました。アクセスを許可します。";
constexpr std::string_view TLS_REFUSED =
    "接続先と TLS 1.2 以上で安全に接続できませんでした。"
    "接続先が古い TLS にしか対応していないことが考えられます。"
    "接続先（OPENAI_BASE_URL）や社内プロキシの設定を確認してください。";
// After a 429: the account, not the key, may be what failed.
constexpr std::string_view MAYBE_NO_CREDIT =
    "注意: キー自体は正しい可能性があります。"
    "アカウントのクレジットや利用上限を、アカウントの支払い（Billing）の設定で確認してください。";
// After a refused certificate: nothing is wrong with the key, which never
// left, and the network is not to blame. The prompt that follows checks it
// again once the cause is fixed.
constexpr std::string_view KEY_NOT_SENT =
    "注意: 接続先の証明書を受け付けなかったため、キーは送っていません。"
    "パソコンの日付と時刻や、通信の中身を検査するプロキシ（会社のネットワークなど）を確かめて"
    "直したら、次の入力欄に同じキーを入力すると、もう一度確かめます。"
    "SSL_CERT_FILE の設定を変えるときや、やめるときは Ctrl-C を押してください。";
// After a name that led beyond the learner's own networks: retyping cannot
// help, the address must change.
constexpr std::string_view KEY_NOT_SENT_OUTSIDE =
    "注意: 接続しなかったため、キーは送っていません。Ctrl-C で終了し、OPENAI_BASE_URL "
    "を自分のネットワークのサーバーのアドレスに直してから、もう一度起動してください。";
// After a check that got no answer, so that a learner offline does not
// mistake the verdict for a bad key: the prompt that follows checks the same
// key again once the network is back.
constexpr std::string_view KEY_NOT_JUDGED =
    "注意: サービスから応答がなかったため、キーが正しいかどうかは確かめられていません。"
    "ネットワークにつながってから次の入力欄に同じキーを入力すると、もう一度確かめます。"
    "やめるときは Ctrl-C を押してください。";

// The service's own key shapes: "sk-" and one of these, then '-'.
constexpr std::string_view SERVICE_KEY_KINDS[] = {"proj", "svcacct", "admin"};
// How a learner starts a server with a key of its own, and a key for one
// that takes any.
constexpr std::string_view OWN_KEY_ADVICE =
    "自分のネットワークのサーバーは、自分で決めたキー（例: --api-key sk-local-mykey123）で起動"
    "して、そのキーを使ってください。キーを求めないサーバーなら、sk-local-offline "
    "のような任意のキーでかまいません。";

bool is_lower(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_secret_char(char c) {
  return is_lower(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Where in the chain a certificate stands, as a learner would call it.
std::string certificate_place(const openai_api::CertificateRefusal& refusal) {
  if (refusal.position == 0) return "接続先の証明書";
  if (refusal.at_anchor) return "信頼されている最上位の証明書";
  return "中間証明書";
}

// The certificate a refusal names, where the decision said which.
std::string which_certificate(const openai_api::CertificateRefusal& refusal) {
  return refusal.position_known ? certificate_place(refusal) : "証明書";
}

std::string proxy_status_text(long status) {
  return status == 0 ? "" : dialogue::status_text(status);
}

// Why the service answered something other than 200, in a learner's terms.
std::string describe_refusal(long status) {
  if (status == 401)
    return "サービスがこのキーを受け付けませんでした" + dialogue::status_text(status) + "。";
  if (status == 403)
    return "サービスが利用を許可しませんでした" + dialogue::status_text(status) +
           "。対応していない国や地域からの接続か、キーの権限が足りないことが考えられます。";
  if (status == 429)
    return "利用の上限に達しているか、クレジットが残っていません" + dialogue::status_text(status) +
           "。";
  if (status >= 500) return "サービス側で障害が起きています" + dialogue::status_text(status) + "。";
  return "サービスが想定外の応答を返しました" + dialogue::status_text(status) +
         "。接続先（OPENAI_BASE_URL）を確認してください。";
}

// The saved key, if it is worth asking the service about.
std::optional<std::string> well_formed_saved_key() {
  std::optional<std::string> saved = platform::get_variable(API_KEY_NAME);
  if (!saved || !check_api_key_format(*saved)) return std::nullopt;
  dialogue::hide_everywhere(*saved);  // from the first request that carries it
  return saved;
}

AcceptedKey prompt_until_accepted(const std::string& env_file) {
  for (;;) {
    const std::string key = text::trim(dialogue::prompt_secret_line(KEY_PROMPT));
    if (!check_api_key_format(key)) {
      dialogue::print_line(WRONG_FORM);
      continue;
    }
    dialogue::hide_everywhere(key);
    openai_api::ModelList offered;
    if (!is_api_key_valid(key, &offered)) {
      dialogue::print_line(KEY_REJECTED);
      continue;
    }
    write_env_entry(env_file, API_KEY_NAME, key);
    platform::set_variable(API_KEY_NAME, key);  // the chat client of this run reads it here
    dialogue::print_line(KEY_SAVED);
    return {key, std::move(offered)};
  }
}

}  // namespace

bool check_api_key_format(std::string_view key) {
  if (key.substr(0, API_KEY_PREFIX.size()) != API_KEY_PREFIX) return false;
  size_t pos = API_KEY_PREFIX.size();
  const size_t segment_begin = pos;
  while (pos < key.size() && is_lower(key[pos])) ++pos;
  if (pos == segment_begin || pos == key.size() || key[pos] != '-') return false;
  ++pos;
  if (pos == key.size()) return false;
  for (; pos < key.size(); ++pos)
    if (!is_secret_char(key[pos])) return false;
  return true;
}

bool is_service_key(std::string_view key) {
  if (!check_api_key_format(key)) return false;
  const std::string_view rest = key.substr(API_KEY_PREFIX.size());
  const std::string_view kind = rest.substr(0, rest.find('-'));
  for (const std::string_view service_kind : SERVICE_KEY_KINDS)
    if (kind == service_kind) return true;
  return false;
}

std::string describe_service_key_refused(const openai_api::ServiceAddress& address) {
  return "理由: OpenAI のサービスのキーの形（sk-proj- など）のキーは、暗号化されない http:// "
         "の接続先 " +
         address.base_url + " へは送りません。" + std::string(OWN_KEY_ADVICE);
}

std::string describe_key_check_failure(const openai_api::HttpResponse& response,
                                       const openai_api::ServiceAddress& address) {
  using openai_api::Failure;
  const std::string why = "理由: ";
  switch (response.failure()) {
    case Failure::kNone:
      return why + describe_refusal(response.status);
    case Failure::kTimeout:
      return why +
             "5秒以内にサービスから応答がありませんでした。ネットワークの状態を確認してください。";
    case Failure::kProxy:
      if (response.proxy_status == 407)
        return why +
               "プロキシが認証を求めています（HTTP 407）。プロキシの設定（HTTPS_PROXY "
               "など）にユーザー名とパスワードを含めてください。";
      return why + "プロキシを通じて接続できませんでした" +
             proxy_status_text(response.proxy_status) +
             "。プロキシの設定（HTTPS_PROXY など）を確認してください。";
    case Failure::kCertificate:
      return why +
             "接続先の証明書を検証できませんでした。SSL_CERT_FILE "
             "などの証明書の設定や、社内プロキシの証明書を確認してください。";
    case Failure::kTlsVersion:
      return why + std::string(TLS_REFUSED);
    case Failure::kMalformed:
      return why +
             "サービスの応答が想定外の形式で、読み取れませんでした。接続先（OPENAI_BASE_URL）や"
             "プロキシの設定を確認してください。";
    case Failure::kOutsideOwnNetworks:
      return why + "OPENAI_BASE_URL の " + address.host +
             " が、このパソコンでも自分のネットワークでもないアドレス（" +
             response.refused_address +
             "）を指しているため、暗号化されない http:// では接続しませんでした。";
    case Failure::kConnection:
      // A plain-http address is never reached through a proxy: nothing
      // answering there is a server of the learner's own.
      if (address.plain_http)
        return why + (address.beyond_this_machine ? "自分のネットワークの " : "このパソコンの ") +
               address.base_url +
               " に接続できませんでした。そのアドレスで動くはずのサーバー（Ollama や llama-server "
               "など）を起動してから、もう一度お試しください。";
      [[fallthrough]];
    default:
      return why +
             "サービス（またはプロキシ）に接続できませんでした。ネットワークとプロキシの設定を確認"
             "してください。";
  }
}

std::string describe_certificate_refusal(const openai_api::CertificateRefusal& refusal) {
  using Reason = openai_api::CertificateRefusal::Reason;
  const std::string why = "詳しい理由: ";
  const std::string check_the_clock = "パソコンの日付と時刻が正しいかも確認してください。";
  switch (refusal.reason) {
    case Reason::kNone:
      break;
    case Reason::kWrongName:
      return why + "証明書に載っている名前が、接続先「" + refusal.host + "」と一致しません。";
    case Reason::kNoNames:
      return why + "証明書に、接続先の名前（サブジェクト代替名）が一つも載っていません。";
    case Reason::kExpired:
      return why + which_certificate(refusal) + "の有効期限が切れています。" + check_the_clock;
    case Reason::kNotYetValid:
      return why + which_certificate(refusal) + "の有効期間がまだ始まっていません。" +
             check_the_clock;
    case Reason::kOutsideValidity:
      return why + "証明書が有効期間の外です（期限切れか、まだ有効になっていません）。" +
             check_the_clock;
    case Reason::kUntrusted:
      return why + "証明書の発行元を、信頼できる認証局（ルート証明書）までたどれません。";
    case Reason::kWeakKey:
      if (!refusal.position_known)
        return why +
               "証明書チェーンの中に短すぎる鍵があるため、TLS ライブラリが受け付けませんでした。";
      if (refusal.rsa_bits > 0)
        return why + certificate_place(refusal) + "の RSA 鍵が " +
               std::to_string(refusal.rsa_bits) + " ビットで、このプログラムが求める " +
               std::to_string(openai_api::MIN_RSA_BITS) + " ビットに足りません。";
      if (refusal.ec_bits > 0)
        return why + certificate_place(refusal) + "の鍵が " + std::to_string(refusal.ec_bits) +
               " ビットの楕円曲線暗号で、短すぎます。";
      return why + certificate_place(refusal) + "の鍵が短すぎます。";
    case Reason::kWeakSignature:
      if (!refusal.position_known)
        return why +
               "証明書チェーンの中に弱い方式の署名があるため、TLS "
               "ライブラリが受け付けませんでした。";
      return why + certificate_place(refusal) + "の署名が " + refusal.signature +
             " で、このプログラムは安全な方式と認めていません。";
    case Reason::kBadSignature:
      return why +
             "証明書チェーンの中に、TLS ライブラリが確かめられない署名があります（SHA-1 "
             "などの古い方式か、壊れた署名です）。";
    case Reason::kUnreadable:
      return why + "証明書チェーンを読み取れなかったため、安全か確かめられませんでした。";
  }
  return {};
}

std::string describe_unjudged_key(const openai_api::HttpResponse& response) {
  using openai_api::Failure;
  switch (response.failure()) {
    case Failure::kNone:
      if (response.status != 429) return {};
      return std::string(MAYBE_NO_CREDIT);
    case Failure::kTooLarge:
    case Failure::kMalformed:  // an answer came, only not one to read
      return {};
    case Failure::kCertificate:
      return std::string(KEY_NOT_SENT);
    case Failure::kOutsideOwnNetworks:
      return std::string(KEY_NOT_SENT_OUTSIDE);
    default:
      return std::string(KEY_NOT_JUDGED);
  }
}

std::string describe_unexpected_check_failure(const std::exception& error) {
  return "理由: キーを確認する途中で予期しない問題が起きました（" + std::string(error.what()) +
         "）。";
}

bool is_api_key_valid(const std::string& key, openai_api::ModelList* offered) {
  if (const openai_api::ServiceAddress address = openai_api::service_address();
      address.beyond_this_machine && is_service_key(key)) {
    dialogue::print_error_line(text::displayable(describe_service_key_refused(address)));
    return false;
  }
  openai_api::HttpResponse response;
  try {
    response = openai_api::list_models(key);
  } catch (const platform::Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    // Never a silent rejection: the prompt would repeat with nothing said.
    dialogue::print_error_line(text::displayable(describe_unexpected_check_failure(e)));
    dialogue::print_error_line(KEY_NOT_JUDGED);
    return false;
  }
  if (openai_api::accepts_key(response)) {
    if (offered != nullptr) *offered = openai_api::model_list_of(response);
    return true;
  }
  dialogue::print_error_line(
      text::displayable(describe_key_check_failure(response, openai_api::service_address())));
  if (const std::string reason = describe_certificate_refusal(response.certificate);
      !reason.empty())
    dialogue::print_error_line(text::displayable(reason));
  if (const std::string note = describe_unjudged_key(response); !note.empty())
    dialogue::print_error_line(note);
  return false;
}

const StoragePaths& storage_paths() {
  static const StoragePaths paths{platform::home_dir(), platform::expand_home(CONFIG_DIR),
                                  platform::expand_home(ENV_FILE)};
  return paths;
}

bool load_saved_settings() {
  const StoragePaths& paths = storage_paths();
  platform::check_private(paths.env_file, paths.home);
  load_env_file(paths.env_file);
  // Before any setting is judged or reported: a key pasted into another
  // variable shows masked too.
  well_formed_saved_key();
  return platform::others_can_read(paths.env_file);
}

AcceptedKey get_or_prompt_api_key() {
  const StoragePaths& paths = storage_paths();
  platform::make_private_dirs(paths.config_dir);
  // Before anything is written there; what is created next is private.
  platform::check_private(paths.env_file, paths.home);
  // A folder set up for the learner without write access (a school's
  // shared machines) still plays with the key provisioned there: the lock
  // and the file are made only where they can be, and only a key that must
  // be saved needs the folder.
  const std::string folder = platform::folder_of(paths.env_file);
  const bool writable = platform::can_create_files_in(folder);
  if (writable) {
    {
      const platform::FileLock lock = take_env_lock(paths.env_file);
      platform::remove_stale_temp_files(paths.env_file, lock);
    }
    platform::create_private_file_if_missing(paths.env_file);
  }
  load_env_file(paths.env_file);
  // Said before a key is typed that could not be kept.
  const auto refuse_if_unwritable = [&] {
    if (!writable)
      throw platform::FileError(folder, platform::FileError::Problem::kFolderReadOnly, true);
  };
  const std::optional<std::string> saved = well_formed_saved_key();
  if (const openai_api::ServiceAddress address = openai_api::service_address();
      saved && address.beyond_this_machine && is_service_key(*saved))
    throw ServiceKeyInTheClear(address.base_url);
  if (!saved) {
    refuse_if_unwritable();
    return prompt_until_accepted(paths.env_file);
  }
  // The prompt may follow the check: a key typed ahead of it must not show.
  const dialogue::TypingHidden hidden;
  openai_api::ModelList offered;
  if (is_api_key_valid(*saved, &offered)) {
    dialogue::print_line(SAVED_KEY_ACCEPTED);
    return {*saved, std::move(offered)};
  }
  dialogue::print_line(SAVED_KEY_REJECTED);
  refuse_if_unwritable();
  return prompt_until_accepted(paths.env_file);
}

}  // namespace apikey

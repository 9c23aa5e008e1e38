/*
 * Turns failures, warnings and notices into Japanese text for the learner, one string per line of
 * a report. The functions print nothing and keep no state: an error, an address or the env file's
 * path goes in, and finished lines come out for the caller to show. For a failed chat request, the
 * kind of failure is looked at first, then the HTTP status, then the error code the service named.
 * A rejected setting is masked, flattened to one line and shortened, in that order, before it is
 * quoted.
 */
#include "app/failure_report.h"

#include "apikey/env_file.h"
#include "apikey/input_key2.h"
#include "dialogue/dialogue.h"
#include "openai_api/chat_client.h"
#include "platform/files.h"
#include "text/display.h"
#include "text/unicode.h"

namespace app {

namespace {

using openai_api::Failure;

// The order of the tests matters: a status paired with an error code the service named comes
// before the same status alone. A 429 naming INSUFFICIENT_QUOTA gets the billing advice, while any
// other 429 falls through to the vaguer text that allows for both causes.
std::vector<std::string> describe_status(const openai_api::ServiceError& error,
                                         const std::string& env_file) {
  const long status = error.status();
  if (status == 404 && error.service_names(openai_api::MODEL_NOT_FOUND))
    return {"エラー: モデル「" + error.model() +
                "」は、このAPIキーでは使えないか、提供が終了しています" +
                dialogue::status_text(status) + "。",
            "お使いのアカウントで利用できるモデルを確認してください。"};
  if (status == 429 && error.service_names(openai_api::INSUFFICIENT_QUOTA))
    return {"エラー: このAPIキーのアカウントには、利用できるクレジットが残っていません" +
                dialogue::status_text(status) + "。",
            "アカウントの支払い（Billing）の設定で、残高と利用上限を確認してください。"};
  if (status == 401)
    return {"エラー: APIキーがサービスに拒否されました" + dialogue::status_text(status) + "。",
            "キーの保存先 " + env_file + " と、環境変数 OPENAI_API_KEY を確認してください。"};
  if (status == 403)
    return {"エラー: このAPIキーには利用が許可されていません" + dialogue::status_text(status) +
            "。"};
  if (status == 429)
    return {"エラー: リクエストが多すぎるか、クレジットが残っていません" +
                dialogue::status_text(status) + "。",
            "しばらく待ってから、またはご利用状況を確認してから、もう一度お試しください。"};
  if (status >= 500)
    return {"エラー: サービス側で障害が起きています" + dialogue::status_text(status) + "。",
            "しばらくしてからもう一度お試しください。"};
  // Reached by whatever is left below 500, such as a 400, or a 404 that does not name
  // MODEL_NOT_FOUND.
  return {"エラー: サービスが要求を受け付けませんでした" + dialogue::status_text(status) + "。"};
}

// How much of a rejected setting the report shows.
constexpr size_t SHOWN_SETTING_BYTES = 80;

// A value a learner typed or pasted, with any key in it masked: first,
// since a key cut short no longer matches the mask.
std::string without_keys(std::string_view value) {
  return text::without_key_like(dialogue::without_secrets(value));
}

// A value as one short line: its line breaks would split the report.
std::string one_line(std::string_view value) {
  const std::string masked = without_keys(value);
  std::string line;
  // The loop has no step of its own: next_code_point has to move pos forward, or the loop would
  // not end.
  for (size_t pos = 0; pos < masked.size();) {
    const char32_t c = text::next_code_point(masked, pos);
    // The replacement character takes three bytes in UTF-8, so a line feed grows: "ab", a line
    // feed and "cd" go from 5 bytes to 7. That is why the length is measured on the finished line
    // and not on the input.
    text::append_utf8(line, text::is_line_break(c) ? U'\uFFFD' : c);
  }
  // Exactly 80 bytes still pass whole. The limit counts bytes, not characters: 27 kana of three
  // bytes make 81, and byte 80 falls inside the last one, so the cut has to respect character
  // boundaries. The ellipsis comes on top of the limit.
  if (line.size() <= SHOWN_SETTING_BYTES) return line;
  return std::string(text::cut_at_character(line, SHOWN_SETTING_BYTES)) + "…";
}

// Where a rejected setting was read, as its report names it.
std::string where_set(const ModelSetting& setting, const std::string& env_file) {
  return setting.from_env_file ? "設定ファイル " + env_file : "環境変数";
}

std::string where_models_are_chosen(Role role, const std::string& env_file) {
  return std::string("別のモデルを、環境変数 ") + model_variable(role) + " か、" + env_file +
         " の " + model_variable(role) + "= の行で指定してください。";
}

// Keeps two cases apart that a plain list would merge: no value means the list could not be read,
// an empty one that the service named no models. Otherwise the names are joined without a trailing
// separator, so "a" and "b" become "a、b".
std::string offered_line(const std::optional<std::vector<std::string>>& offered) {
  if (!offered) return "このサービスで使えるモデルの一覧は、読み取れませんでした。";
  if (offered->empty()) return "このサービスは、使えるモデルを一つも挙げていません。";
  std::string line = "このサービスで使えるモデル: ";
  for (size_t i = 0; i < offered->size(); ++i) line += (i == 0 ? "" : "、") + (*offered)[i];
  return line;
}

}  // namespace

// The byte limit in the advice comes from MAX_MODEL_ID_BYTES and follows that constant, but the
// forbidden characters are spelled out in the text and need an edit here if the rule changes.
std::vector<std::string> describe_model_setting_error(const ModelSettingError& error,
                                                      const std::string& env_file) {
  const std::string where = where_set(error.setting(), env_file);
  return {std::string("エラー: ") + model_variable(error.role()) + " の値「" +
              one_line(error.setting().value) + "」は、モデル名として使えません（" + where +
              "で指定）。",
          "空白、制御文字、引用符、バックスラッシュを含まない " +
              std::to_string(MAX_MODEL_ID_BYTES) +
              " バイト以内の名前（例: gpt-4.1-mini、qwen2.5:7b）を指定してください。"};
}

std::vector<std::string> describe_effort_setting_error(const EffortSettingError& error,
                                                       const std::string& env_file) {
  const std::string where = where_set(error.setting(), env_file);
  return {std::string("エラー: ") + REASONING_EFFORT_VARIABLE + " の値「" +
              one_line(error.setting().value) + "」は、推論の度合いとして使えません（" + where +
              "で指定）。",
          std::to_string(MAX_REASONING_EFFORT_BYTES) +
              " バイト以内の英小文字だけの語（例: none、low、medium、high）を指定するか、行を"
              "消してください。"};
}

// The effort variable is not tied to a role, unlike the model variables, so the first line names
// the role and the model that met the refusal.
std::vector<std::string> describe_effort_refused(const EffortRefused& refused,
                                                 const std::string& env_file) {
  const openai_api::ServiceError& error = refused.error();
  std::vector<std::string> lines = {
      "エラー: " + std::string(role_name(refused.role())) + "に使うモデル「" +
          without_keys(error.model()) + "」は、" + REASONING_EFFORT_VARIABLE + " で指定された「" +
          refused.effort() + "」を受け付けませんでした" + dialogue::status_text(error.status()) +
          "。",
      std::string("推論をしないモデルには指定できません。環境変数 ") + REASONING_EFFORT_VARIABLE +
          " か、" + env_file + " の " + REASONING_EFFORT_VARIABLE +
          "= の行を消すか、モデルが受け付ける値に変えてください。"};
  // An empty message adds nothing, which avoids a label with no text after it.
  if (!error.service_message().empty())
    lines.push_back("サービスからのメッセージ: " + error.service_message());
  return lines;
}

std::vector<std::string> describe_model_refused(const ModelRefused& refused,
                                                const std::string& env_file) {
  const openai_api::ServiceError& error = refused.error();
  // A model the learner set is introduced by its variable, the thing to change; any other is
  // introduced by the role it serves, since the learner may never have set that variable.
  const std::string role =
      (refused.set_by_learner() ? std::string(model_variable(refused.role())) + " で指定された"
                                : std::string(role_name(refused.role())) + "に使う") +
      "モデル";
  std::vector<std::string> lines = {"エラー: " + role + "「" + without_keys(error.model()) +
                                        "」は、このサービスでは使えないか、提供が終了しています" +
                                        dialogue::status_text(error.status()) + "。",
                                    where_models_are_chosen(refused.role(), env_file),
                                    offered_line(refused.offered())};
  if (!error.service_message().empty())
    lines.push_back("サービスからのメッセージ: " + error.service_message());
  return lines;
}

// Each case fills the lines and breaks instead of returning, so that the service's own message can
// be appended after any of them. There is no default: a Failure value added without a case here
// would leave the report empty but for that message.
std::vector<std::string> describe_service_error(const openai_api::ServiceError& error,
                                                const std::string& env_file) {
  std::vector<std::string> lines;
  switch (error.failure()) {
    // These five share one text, and only the detail from what() tells them apart. kNone is listed
    // with them so that even this value would yield a report.
    case Failure::kNone:  // a ServiceError always names a failure
    case Failure::kConnection:
    case Failure::kProxy:
    case Failure::kCertificate:
    case Failure::kTlsVersion:
      lines = {
          "エラー: "
          "サービスに接続できませんでした。ネットワークやプロキシの設定を確認してください。",
          "詳細: " + std::string(error.what())};
      break;
    case Failure::kOutsideOwnNetworks:
      lines = {
          "エラー: OPENAI_BASE_URL の名前が、このパソコンでも自分のネットワークでもないアドレス"
          "を指しているため、暗号化されない http:// では接続しませんでした。",
          "詳細: " + std::string(error.what())};
      break;
    case Failure::kTimeout:
      lines = {"エラー: サービスからの応答が時間内に届きませんでした。",
               "ネットワークの状態を確認して、しばらくしてからもう一度お試しください。"};
      break;
    case Failure::kCutOff:
      lines = {"エラー: サービスからの応答が途中で途切れました。",
               "ネットワークの状態を確認して、もう一度お試しください。"};
      break;
    case Failure::kStatus:
      lines = describe_status(error, env_file);
      break;
    case Failure::kTooLarge:
      // Whole-number division: a limit of 2.5 MiB would be shown as 2, so the constant should stay
      // a multiple of 1 MiB.
      lines = {"エラー: サービスからの応答が大きすぎるため、読み込みを中止しました（上限 " +
                   std::to_string(openai_api::MAX_REPLY_BYTES / (1024 * 1024)) + " MiB）。",
               "接続先（OPENAI_BASE_URL）が正しいか確認してください。"};
      break;
    case Failure::kMalformed:
      lines = {
          "エラー: サービスの応答が想定外の形式で、読み取れませんでした。",
          "接続先（OPENAI_BASE_URL）が正しいか確認して、しばらくしてからもう一度お試しください。"};
      break;
  }
  if (!error.service_message().empty())
    lines.push_back("サービスからのメッセージ: " + error.service_message());
  return lines;
}

// Every problem but kSystem returns its own advice from inside the switch.
std::vector<std::string> describe_file_error(const platform::FileError& error) {
  using Problem = platform::FileError::Problem;
  const std::string& path = error.path();
  // Shared by kOthersCanWrite and kNotTheUsers. It promises that nothing was read or written,
  // which holds only while those two problems are raised before the file's contents are used.
  const std::string untouched =
      "設定を書き換えられるおそれがあるため、APIキーの保存先からは何も読み込まず、何も書き込みませ"
      "ん"
      "。";
  switch (error.problem()) {
    case Problem::kNotRegularFile:
      return {"エラー: " + path + " は通常のファイルではないため、読み書きしません。",
              "そこにある名前付きパイプやデバイスなどを取り除いてから、もう一度お試しください。"};
    case Problem::kTooLarge:
      return {"エラー: " + path + " が大きすぎるため、読み込みません（上限 " +
                  std::to_string(apikey::MAX_ENV_FILE_BYTES / (1024 * 1024)) + " MiB）。",
              "設定ファイルとして正しいファイルか確認してください。ファイルは変更していません。"};
    // The suggested command depends on whether the path is a folder or a file, so the error has to
    // carry is_folder correctly.
    case Problem::kOthersCanWrite:
      return {"エラー: " + path + " を、ほかのユーザーも書き換えられます。", untouched,
              "自分だけが使えるように " +
                  platform::private_access_command(path, error.is_folder()) +
                  " を実行してから、もう一度お試しください。"};
    case Problem::kNotTheUsers:
      return {"エラー: " + path + " の所有者が、あなたでも管理者でもありません。", untouched,
              std::string(error.is_folder() ? "自分のフォルダー" : "自分のファイル") +
                  "に置き換えるか、そこを指すリンクを取り除いてから、もう一度お試しください。"};
    case Problem::kDanglingLink:
      return {"エラー: " + path + " はリンクですが、リンク先のファイルがありません。",
              "リンクを取り除くか、リンク先にファイルを用意してから、もう一度お試しください。"};
    // The raw count is printed before the word for seconds, so LOCK_WAIT_LIMIT has to be kept in
    // seconds: 5 seconds held as milliseconds would read as 5000.
    case Problem::kLockHeld:
      return {"エラー: " + path + " を、ほかのプログラムが " +
                  std::to_string(apikey::LOCK_WAIT_LIMIT.count()) + " 秒以上使ったままです。",
              "ほかに実行中のこのプログラムを終了してから、もう一度お試しください。"
              "設定ファイルは変更していません。"};
    case Problem::kUtf16:
      return {"エラー: " + path + " は UTF-16 で保存されているため、読み込みません。",
              "メモ帳で開き、「名前を付けて保存」で文字コードに「UTF-8」を選んで保存し直してから、"
              "もう一度お試しください。ファイルは変更していません。"};
    case Problem::kFolderReadOnly:
      return {
          "エラー: フォルダー " + path + " に書き込む権限がないため、APIキーを保存できません。",
          "管理者に有効なAPIキーを設定してもらうか、このフォルダーへの書き込みを許可してもらってか"
          "ら、もう一度お試しください。何も書き込んでいません。"};
    // Leaves the switch for the general text below, where what() supplies the reason.
    case Problem::kSystem:
      break;
  }
  return {"エラー: ファイルを作成または読み書きできませんでした: " + path + "（" + error.what() +
          "）"};
}

std::vector<std::string> describe_output_error(const platform::OutputError& error) {
  return {std::string("エラー: 標準出力に書き込めませんでした（") + error.what() + "）。",
          "出力先（ファイルやディスクの空き容量など）を確認してください。"};
}

std::vector<std::string> describe_readable_file(const std::string& env_file) {
  // A warning, not an error: others who can only read the file may learn the key but cannot change
  // where it is sent. The false asks for the command for a file, not a folder.
  return {
      "警告: " + env_file + " を、ほかのユーザーも読めます。APIキーを読まれるおそれがあります。",
      platform::private_access_command(env_file, false) +
          " を実行して、自分だけが読めるようにしてください。"};
}

// Takes no argument, so it names the variable but not the rejected address. The accepted ranges
// are written out by hand and have to be updated along with the check that applies them.
std::vector<std::string> describe_setting_error() {
  return {"エラー: OPENAI_BASE_URL のアドレスは使えません。",
          "https:// のアドレスか、この端末上（127.0.0.1、::1、localhost）か自分のネットワーク"
          "（10.0.0.0/8、172.16.0.0/12、192.168.0.0/16、169.254.0.0/16、100.64.0.0/10、fc00::/7、"
          "fe80::/10）の http:// アドレスを指定してください。APIキーや問題がインターネットを"
          "暗号化されずに流れるのを防ぐためです。"};
}

// Both sample keys fit the form check_api_key_format describes, so a learner can copy them:
// "sk-local-mykey123" is the prefix "sk-", the lower-case "local", a hyphen, then letters and
// digits. Neither begins like a service key, which would be refused again.
std::vector<std::string> describe_service_key_in_the_clear(
    const apikey::ServiceKeyInTheClear& refused, const std::string& env_file) {
  return {
      "エラー: 保存されたAPIキーは OpenAI のサービスのキーの形（sk-proj- "
      "など）のため、暗号化されない http:// の接続先 " +
          refused.base_url() + " へは送りません。",
      "自分のネットワークのサーバーは、自分で決めたキー（例: --api-key "
      "sk-local-mykey123）で起動して、" +
          env_file +
          " の OPENAI_API_KEY= の行（または環境変数 OPENAI_API_KEY）をそのキーにしてくだ"
          "さい。キーを求めないサーバーなら、sk-local-offline のような任意のキーでかまいま"
          "せん。"};
}

std::string describe_unencrypted_address(const openai_api::ServiceAddress& address) {
  return "お知らせ: 問題と答え、APIキーは、暗号化されずに自分のネットワークの " + address.base_url +
         " へ送られます。";
}

// Carries no error label: the end of input has its own exit status, EXIT_INPUT_ENDED, separate
// from EXIT_FAILED.
std::vector<std::string> describe_input_ended() {
  return {"入力が終わったため終了します。"};
}

}  // namespace app

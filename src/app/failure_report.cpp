#include "app/failure_report.h"

namespace app {

namespace {

using Kind = openai_api::ServiceError::Kind;

std::string status_text(long status) {
  return "（HTTP " + std::to_string(status) + "）";
}

std::vector<std::string> describe_status(long status, const std::string& env_file) {
  if (status == 401)
    return {"エラー: APIキーがサービスに拒否されました" + status_text(status) + "。",
            "キーの保存先 " + env_file + " と、環境変数 OPENAI_API_KEY を確認してください。"};
  if (status == 403)
    return {"エラー: このAPIキーには利用が許可されていません" + status_text(status) + "。"};
  if (status == 429)
    return {
        "エラー: リクエストが多すぎるか、クレジットが残っていません" + status_text(status) + "。",
        "しばらく待ってから、またはご利用状況を確認してから、もう一度お試しください。"};
  if (status >= 500)
    return {"エラー: サービス側で障害が起きています" + status_text(status) + "。",
            "しばらくしてからもう一度お試しください。"};
  return {"エラー: サービスが要求を受け付けませんでした" + status_text(status) + "。"};
}

}  // namespace

std::vector<std::string> describe_service_error(const openai_api::ServiceError& error,
                                                const std::string& env_file) {
  std::vector<std::string> lines;
  switch (error.kind()) {
    case Kind::kConnection:
      lines = {
          "エラー: "
          "サービスに接続できませんでした。ネットワークやプロキシの設定を確認してください。",
          "詳細: " + std::string(error.what())};
      break;
    case Kind::kTimeout:
      lines = {"エラー: サービスからの応答が時間内に届きませんでした。",
               "ネットワークの状態を確認して、しばらくしてからもう一度お試しください。"};
      break;
    case Kind::kCutOff:
      lines = {"エラー: サービスからの応答が途中で途切れました。",
               "ネットワークの状態を確認して、もう一度お試しください。"};
      break;
    case Kind::kStatus:
      lines = describe_status(error.status(), env_file);
      break;
    case Kind::kBadReply:
      lines = {
          "エラー: サービスの応答が想定外の形式で、読み取れませんでした。",
          "接続先（OPENAI_BASE_URL）が正しいか確認して、しばらくしてからもう一度お試しください。"};
      break;
  }
  if (!error.service_message().empty())
    lines.push_back("サービスからのメッセージ: " + error.service_message());
  return lines;
}

std::vector<std::string> describe_file_error(const platform::FileError& error) {
  return {"エラー: ファイルを作成または読み書きできませんでした: " + error.path() + "（" +
          error.what() + "）"};
}

std::vector<std::string> describe_setting_error() {
  return {"エラー: OPENAI_BASE_URL のアドレスは使えません。",
          "https:// のアドレスか、この端末上（127.0.0.1、::1、localhost）の http:// "
          "アドレスを指定してください。APIキーが暗号化されずに送られるのを防ぐためです。"};
}

std::vector<std::string> describe_input_ended() {
  return {"入力が終わったため終了します。"};
}

}  // namespace app

#include "app/failure_report.h"

#include <gtest/gtest.h>

namespace {

using openai_api::ServiceError;
using Kind = ServiceError::Kind;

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
    ServiceError error;
    std::string expected;
  } cases[] = {
      {ServiceError(Kind::kConnection, "Could not resolve proxy: proxy.test"),
       "エラー: サービスに接続できませんでした。ネットワークやプロキシの設定を確認してください。\n"
       "詳細: Could not resolve proxy: proxy.test\n"},
      {ServiceError(Kind::kTimeout, "Operation timed out after 120000 milliseconds"),
       "エラー: サービスからの応答が時間内に届きませんでした。\n"
       "ネットワークの状態を確認して、しばらくしてからもう一度お試しください。\n"},
      {ServiceError(Kind::kStatus, "HTTP 401", 401, "Incorrect API key provided: sk-***."),
       "エラー: APIキーがサービスに拒否されました（HTTP 401）。\n"
       "キーの保存先 /home/u/.config/myapp/.env と、環境変数 OPENAI_API_KEY を確認してください。\n"
       "サービスからのメッセージ: Incorrect API key provided: sk-***.\n"},
      {ServiceError(Kind::kStatus, "HTTP 403", 403),
       "エラー: このAPIキーには利用が許可されていません（HTTP 403）。\n"},
      {ServiceError(Kind::kStatus, "HTTP 503", 503),
       "エラー: サービス側で障害が起きています（HTTP "
       "503）。\nしばらくしてからもう一度お試しください。\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joined(app::describe_service_error(c.error, env_file)), c.expected);
}

}  // namespace

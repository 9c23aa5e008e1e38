/*
 * Checks the texts around a round of five questions: the banner, the result line, the remark
 * chosen by score and the reading of the replay answer. They are compared as exact strings, so a
 * change of wording or spacing has to be made here as well.
 */
#include "app/quiz.h"

#include <gtest/gtest.h>

namespace {

TEST(ScoreMessage, ChosenByTheFirstMatchingRow) {
  const std::string full =
      "すごい！満点だよ！この調子でどんどん進もう！🦊✨";
  const std::string good = "よく頑張ったね！あと少しで満点だったよ！🍂";
  const std::string some = "うんうん、挑戦することが大事！次はもっといける！🌱";
  const std::string none = "最初の一歩は踏み出した！次はきっと正解できるよ！🔥";
  // Indexed by the score: 1 and 2 share a remark, as do 3 and 4, while 0 and 5 have their own.
  const std::string expected[] = {none, some, some, good, good, full};
  for (int score = 0; score <= 5; ++score)
    EXPECT_EQ(app::score_message(score), expected[score]) << score;
}

TEST(ResultLine, ShowsCountAndTotal) {
  EXPECT_EQ(app::result_line(0), "【最終結果】あなたの正解数は 0 / 5 です！");
  EXPECT_EQ(app::result_line(5), "【最終結果】あなたの正解数は 5 / 5 です！");
}

TEST(Replay, AcceptsYesWordsAfterTrimAndLowerCase) {
  // Trimming covers ideographic spaces and CR, and the whole answer must then match, so "yes
  // please" and "ye" are no. A full-width y is not folded to the plain letter.
  struct Case {
    std::string answer;
    bool replay;
  } cases[] = {
      {"y", true},           {"Y", true},    {"  yes  ", true},
      {"YES", true},         {"はい", true}, {"\u3000y\u3000", true},
      {"Yes\r", true},       {"n", false},   {"no", false},
      {"いいえ", false},     {"ｙ", false},  {"", false},
      {"yes please", false}, {"ye", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::is_replay_requested(c.answer), c.replay) << c.answer;
}

TEST(Banner, NineLinesWithIdeographicIndents) {
  const std::string s3 = "\u3000\u3000\u3000";
  const std::string rule = s3 + std::string(43, '*');
  const std::string banner = app::banner_text();
  std::vector<std::string> lines;
  size_t start = 0;
  // Collects only lines closed by LF. Afterwards start equals the banner's size exactly when
  // nothing follows the last LF.
  for (size_t lf; (lf = banner.find('\n', start)) != std::string::npos; start = lf + 1)
    lines.push_back(banner.substr(start, lf - start));
  EXPECT_EQ(start, banner.size()) << "banner ends with a line break";
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], rule);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], s3 + " Quorvath\u3000【Pellirand】");
  EXPECT_EQ(lines[4], "");
  const std::string credit_indent = s3 + s3 + s3 + "\u3000\u3000 \u3000";
  // Fixes the indent of the credit line and, with the next check, that some text follows it, but
  // not what that text is.
  EXPECT_EQ(lines[5].substr(0, credit_indent.size()), credit_indent);
  EXPECT_GT(lines[5].size(), credit_indent.size());
  EXPECT_EQ(lines[6], "");
  EXPECT_EQ(lines[7], rule);
  EXPECT_EQ(lines[8], "");
}

}  // namespace

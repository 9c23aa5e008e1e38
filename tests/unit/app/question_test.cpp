/*
 * Checks the fixed texts sent to the model and the reading of its verdict. The grading prompt asks
 * for a mark, and read_verdict accepts an answer as correct only by that mark, so the two must
 * agree on its spelling. The level instruction is picked by the learner's key, with beginner as
 * the fallback.
 */
#include "app/question.h"

#include <gtest/gtest.h>

namespace {

TEST(ReadVerdict, OnlyTheExactMarkOnTheFirstLineIsCorrect) {
  // Blank lines are skipped and the first line with text is trimmed, ideographic spaces included;
  // what is left must equal the mark. U+2028 ends a line as LF does. Anything unclear counts as
  // wrong.
  struct Case {
    const char* name;
    std::string grading;
    bool correct;
  } cases[] = {
      {"mark alone", "--正--", true},
      {"mark then explanation", "--正--\n正解です。\n「谢谢」ではなく…", true},
      {"spaces around", "   --正--  \n説明", true},
      {"ideographic spaces around", "\u3000--正--\u3000\n説明", true},
      {"after blank lines", "\n\n  \n--正--\n説明", true},
      {"CR LF lines", "\r\n--正--\r\n説明", true},
      {"explanation on line after a separator", "--正--\u2028説明", true},
      {"followed by desu", "--正--です", false},
      {"in bold", "**--正--**", false},
      {"in brackets", "【--正--】", false},
      {"inside a sentence", "この回答は--正--です。", false},
      {"wrong mark", "--誤--\n残念", false},
      {"no mark", "正解です！", false},
      {"mark on second line", "採点結果\n--正--", false},
      {"full-width hyphens", "－－正－－", false},
      {"empty", "", false},
      {"blank", " \u3000\n\t", false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::read_verdict(c.grading), c.correct) << c.name;
}

TEST(GradingPrompt, LaysOutQuestionAndAnswerExactly) {
  const std::string prompt = app::build_grading_prompt("問題です\nA. 多谢\nB. 再见", "  B  ");
  // Only the first line of the question is indented, because the text goes in as it is. The answer
  // likewise keeps its outer spaces.
  const std::string expected =
      "\n"
      "    以下は中国語の問題です。\n"
      "\n"
      "    問題です\nA. 多谢\nB. 再见\n"
      "\n"
      "    ユーザーの回答:   B  \n"
      "\n"
      "    "
      "この回答が正しいかどうかを採点し、正しい時は、--正--、間違っている時は、--誤--"
      "と表記してください。その理由を日本語で説明してください。\n"
      "    ";
  EXPECT_EQ(prompt, expected);
}

TEST(GradingPrompt, EmptyQuestionAndAnswerLeaveTheirLinesIndentedOnly) {
  const std::string prompt = app::build_grading_prompt("", "");
  EXPECT_NE(prompt.find("\n\n    \n\n    ユーザーの回答: \n\n"), std::string::npos);
}

TEST(LevelInstruction, OnlyExactKeysTwoAndThreeLeaveBeginner) {
  // Keys are compared untrimmed, so " 2", "02" and the full-width digit all give beginner.
  struct Case {
    std::string key;
    std::string level_word;
  } cases[] = {
      {"1", "初級"},  {"2", "中級"}, {"3", "上級"}, {" 2", "初級"},  {"2 ", "初級"},
      {"２", "初級"}, {"4", "初級"}, {"", "初級"},  {"3\r", "初級"}, {"02", "初級"},
  };
  for (const Case& c : cases) {
    const std::string_view instruction = app::level_instruction(c.key);
    // The size is in bytes of UTF-8, which fits because substr counts bytes too.
    EXPECT_EQ(instruction.substr(0, c.level_word.size()), c.level_word) << "key '" << c.key << "'";
  }
  EXPECT_EQ(
      app::level_instruction("3"),
      "上級レベルの中国語の問題を1問出してください。問題文は日本語で、選択肢は中国語(発音付きで)"
      "のみでお願いします。'你好'と'谢谢'"
      "は使用禁止。覚えている限りの同じ問題や似た問題は出さないでください。");
}

}  // namespace

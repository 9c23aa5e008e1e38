/*
 * Runs quizzes in a loop: each round reads a level, puts num_questions questions through
 * run_question, counts the correct ones and turns the count into a score line and a message. The
 * same ModelChoice is passed by reference throughout, so a model switched during one question
 * stays switched for later questions and quizzes. Exceptions are not caught here, so a stop or the
 * input's end leaves the loop from wherever it happens.
 */
#include "app/quiz.h"

#include "app/question.h"
#include "dialogue/dialogue.h"
#include "text/unicode.h"

namespace app {

namespace {

constexpr std::string_view IDEOGRAPHIC_SPACE = "\u3000";
constexpr std::string_view APP_NAME = "Quorvath";
constexpr std::string_view APP_SUBTITLE = "【Pellirand】";
constexpr std::string_view CREDIT = "制作：Pellirand 学習ツール開発チーム";
constexpr int RULE_LENGTH = 43;

constexpr std::string_view LEVEL_MENU_TITLE = "問題のレベルを選んでください：";
constexpr std::string_view LEVEL_MENU = "1: 初級  2: 中級  3: 上級";
constexpr std::string_view LEVEL_PROMPT = "レベル番号（1〜3）を入力してください: ";
constexpr std::string_view REPLAY_PROMPT = "もう一度挑戦しますか？（y / n）: ";
constexpr std::string_view FAREWELL = "またいつでも挑戦してね！🦊";

// Appends in a loop because std::string's fill constructor repeats a single char, while U+3000
// takes three bytes in UTF-8. A count of zero or less gives an empty string.
std::string ideographic_spaces(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += IDEOGRAPHIC_SPACE;
  return out;
}

}  // namespace

std::string question_heading(int number) {
  return "【第" + std::to_string(number) + "問】";
}

std::string banner_text() {
  const std::string rule = ideographic_spaces(3) + std::string(RULE_LENGTH, '*');
  std::string title = ideographic_spaces(3) + " ";
  title += APP_NAME;
  title += IDEOGRAPHIC_SPACE;
  title += APP_SUBTITLE;
  std::string credit = ideographic_spaces(11) + " ";
  credit += IDEOGRAPHIC_SPACE;
  credit += CREDIT;
  return "\n" + rule + "\n\n" + title + "\n\n" + credit + "\n\n" + rule + "\n\n";
}

void print_banner() {
  // The banner brings its own line breaks, so it goes through print_prompt, which adds none and
  // flushes.
  dialogue::print_prompt(banner_text());
}

std::string result_line(int correct_count) {
  return "【最終結果】あなたの正解数は " + std::to_string(correct_count) + " / " +
         std::to_string(num_questions) + " です！";
}

std::string_view score_message(int correct_count) {
  // Tested from the top down, so the order matters: with five questions, 5 stops here, 3 and 4 at
  // the next test, 1 and 2 at the one after, and 0 falls through. The lower thresholds are fixed
  // numbers and do not follow num_questions.
  if (correct_count == num_questions)
    return "すごい！満点だよ！この調子でどんどん進もう！🦊✨";
  if (correct_count >= 3) return "よく頑張ったね！あと少しで満点だったよ！🍂";
  if (correct_count >= 1) return "うんうん、挑戦することが大事！次はもっといける！🌱";
  return "最初の一歩は踏み出した！次はきっと正解できるよ！🔥";
}

bool is_replay_requested(std::string_view answer) {
  // " YES " becomes "yes" and is accepted; an empty line matches nothing and so declines.
  const std::string retry = text::to_lower(text::trim(answer));
  return retry == "はい" || retry == "y" || retry == "yes";
}

int run_quiz(const openai_api::ChatClient& client, ModelChoice& models,
             std::string_view level_choice) {
  int correct_count = 0;
  for (int i = 1; i <= num_questions; ++i) {
    dialogue::print_line();
    dialogue::print_line(question_heading(i));
    if (run_question(client, models, level_choice)) ++correct_count;
  }
  return correct_count;
}

void run_quiz_loop(const openai_api::ChatClient& client, ModelChoice& models) {
  for (;;) {
    dialogue::print_line(LEVEL_MENU_TITLE);
    dialogue::print_line(LEVEL_MENU);
    // Passed on as typed and not asked again: level_instruction gives an unknown key the
    // instruction of "1".
    const std::string level_choice = dialogue::prompt_line(LEVEL_PROMPT);
    const int correct_count = run_quiz(client, models, level_choice);
    dialogue::print_line();
    dialogue::print_line(result_line(correct_count));
    dialogue::print_line(score_message(correct_count));
    dialogue::print_line();
    if (!is_replay_requested(dialogue::prompt_line(REPLAY_PROMPT))) break;
  }
  dialogue::print_line(FAREWELL);
}

}  // namespace app

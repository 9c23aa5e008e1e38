// The quiz loop: banner, level menu, five questions, the result with a
// message chosen by the score, and the offer of another quiz. The texts and
// the replay decision are pure functions so they can be checked directly.
#pragma once

#include <string>
#include <string_view>

#include "app/model_choice.h"
#include "openai_api/chat_client.h"

namespace app {

inline constexpr int num_questions = 5;

std::string banner_text();
void print_banner();

std::string question_heading(int number);
std::string result_line(int correct_count);
std::string_view score_message(int correct_count);

// True for "はい", "y" and "yes" after Unicode trimming and lower-casing.
bool is_replay_requested(std::string_view answer);

// One quiz of num_questions questions; returns the number answered correctly.
int run_quiz(const openai_api::ChatClient& client, ModelChoice& models,
             std::string_view level_choice);

// Quizzes until the learner declines another; then prints the farewell.
void run_quiz_loop(const openai_api::ChatClient& client, ModelChoice& models);

}  // namespace app

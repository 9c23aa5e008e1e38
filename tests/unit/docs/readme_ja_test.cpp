// The learner's read-me quotes the program exactly: every failure report and
// key-check reason the program can print appears in it word for word, and
// every Japanese text it shows as program output (code spans and lines of
// code blocks) is text the program really contains.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "apikey/input_key2.h"
#include "app/failure_report.h"
#include "app/model_choice.h"
#include "app/quiz.h"
#include "app/reasoning_effort.h"
#include "dialogue/wait_indicator.h"
#include "platform/files.h"
#include "text/unicode.h"

namespace {

using openai_api::Failure;
using openai_api::HttpResponse;
using openai_api::ServiceError;

// Reports contain these paths, so they must be spelled as the read-me spells them or the
// comparison fails.
const std::string ENV_FILE = "~/.config/myapp/.env";
const std::string CONFIG_DIR = "~/.config/myapp";

// Reads bytes unchanged, without translating line ends. A file that cannot be opened gives an
// empty string and no error, so a caller that needs the file has to check for that.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The string literals of a C++ source, adjacent ones joined as the compiler
// joins them. Escapes are kept as written; comments and characters skipped.
std::vector<std::string> string_literals(const std::string& source) {
  std::vector<std::string> literals;
  // True while only white space or comments have followed the last literal. "a" "b" thus gives one
  // text and "a", "b" gives two, since the comma clears it.
  bool joining = false;
  for (size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (source.compare(i, 2, "//") == 0) {
      // Stops on the line break, and the loop's own step moves past it.
      i = source.find('\n', i);
      // A comment on a last line without a line break. Going on would wrap the index round to 0
      // and start the scan again.
      if (i == std::string::npos) break;
    } else if (source.compare(i, 2, "/*") == 0) {
      // Lands on the closing slash, which the loop's step then passes. A quote inside the comment
      // is never looked at.
      i = source.find("*/", i) + 1;
    } else if (c == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(source[i - 1])))) {
      // a character literal (after a digit, ' separates digits: 5'000)
      while (++i < source.size() && source[i] != '\'') i += source[i] == '\\';
    } else if (c == '"') {
      std::string literal;
      while (++i < source.size() && source[i] != '"') {
        // Steps over the backslash and takes the character after it, so an escaped quote does not
        // end the literal. The backslash itself is not stored: \n becomes the letter n.
        if (source[i] == '\\') ++i;
        literal += source[i];
      }
      if (joining) {
        // A long message is split over several source lines but quoted whole in the read-me, so
        // its pieces have to become one text.
        literals.back() += literal;
      } else {
        literals.push_back(literal);
      }
      joining = true;
    } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
      joining = false;
    }
  }
  return literals;
}

std::string program_texts() {
  // The byte 1 after each literal keeps two neighbours apart; without it a quotation could match
  // the end of one text and the start of the next.
  std::string corpus;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(QUORVATH_SOURCE_DIR "/src"))
    for (const std::string& literal : string_literals(read_text(entry.path())))
      corpus += literal + '\x01';
  return corpus;
}

bool has_japanese(const std::string& text) {
  // next_code_point moves pos forward. The limit takes in kana, kanji, ideographic punctuation and
  // full-width forms, while an ellipsis (U+2026) alone does not make a text Japanese.
  size_t pos = 0;
  while (pos < text.size())
    if (text::next_code_point(text, pos) >= 0x3000) return true;
  return false;
}

// Inline code spans, and the lines of fenced code blocks.
std::vector<std::string> quoted_program_texts(const std::string& markdown) {
  std::vector<std::string> quoted;
  std::istringstream lines(markdown);
  std::string line;
  bool in_block = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("```")) {
      // One marker serves for both the start and the end of a block, so the state flips. The
      // marker line itself is not a quotation.
      in_block = !in_block;
      continue;
    }
    if (in_block) {
      // Inside a block the whole line counts, backquotes included.
      if (!line.empty()) quoted.push_back(line);
      continue;
    }
    for (size_t open = line.find('`'); open != std::string::npos; open = line.find('`', open)) {
      const size_t close = line.find('`', open + 1);
      // A backquote without a partner on its line opens nothing, and the rest of the line is
      // skipped. Spans are not followed across lines.
      if (close == std::string::npos) break;
      quoted.push_back(line.substr(open + 1, close - open - 1));
      // Goes past the closing backquote. Otherwise it would be taken for an opening one, and the
      // prose between two spans would count as quoted.
      open = close + 1;
    }
  }
  return quoted;
}

// The lines of a manual page's examples (.EX to .EE), where it quotes the
// program.
std::vector<std::string> quoted_in_manual(const std::string& roff) {
  std::vector<std::string> quoted;
  std::istringstream lines(roff);
  std::string line;
  bool in_example = false;
  while (std::getline(lines, line)) {
    if (line.starts_with(".EX") || line.starts_with(".EE")) {
      // .EX switches collecting on and .EE off, and neither line is collected.
      in_example = line.starts_with(".EX");
    } else if (in_example && !line.empty()) {
      quoted.push_back(line);
    }
  }
  return quoted;
}

// Asks the program which command it advises instead of testing for a platform, so the tests follow
// the program's own choice.
bool gives_chmod_advice() {
  return platform::private_access_command("f", false).starts_with("chmod");
}

// The first line of each report (what failed) and every line of the warnings.
std::vector<std::string> every_report_line() {
  using Problem = platform::FileError::Problem;
  std::vector<std::vector<std::string>> reports;
  // The read-me shows the advice as a Linux user sees it (chmod); on Windows
  // the advice names icacls, which the Windows read-me describes.
  auto without_windows_advice = [](std::vector<std::string> lines) {
    // Removes only the advice lines, so the rest of the warning is still compared on Windows.
    std::erase_if(lines,
                  [](const std::string& l) { return l.find("icacls") != std::string::npos; });
    return lines;
  };
  // Warnings are kept with all their lines, in contrast to the failure reports below, of which
  // only the first line is taken.
  reports.push_back(without_windows_advice(app::describe_readable_file(ENV_FILE)));
  for (Problem problem : {Problem::kOthersCanWrite, Problem::kNotTheUsers})
    reports.push_back(without_windows_advice(
        app::describe_file_error(platform::FileError(CONFIG_DIR, problem, true))));
  // front() needs at least one line, so a describe function that returned an empty report would
  // break this loop.
  for (const std::vector<std::string>& report :
       {app::describe_setting_error(), app::describe_input_ended(),
        app::describe_output_error(platform::OutputError(ENOSPC)),
        app::describe_file_error(platform::FileError(ENV_FILE, EACCES)),
        app::describe_file_error(platform::FileError(ENV_FILE, Problem::kNotRegularFile)),
        app::describe_file_error(platform::FileError(ENV_FILE, Problem::kTooLarge)),
        app::describe_file_error(platform::FileError(ENV_FILE, Problem::kDanglingLink)),
        app::describe_file_error(platform::FileError(ENV_FILE, Problem::kUtf16)),
        app::describe_file_error(platform::FileError(ENV_FILE + ".lock", Problem::kLockHeld)),
        app::describe_file_error(platform::FileError(CONFIG_DIR, Problem::kFolderReadOnly, true)),
        app::describe_model_setting_error(
            app::ModelSettingError(app::Role::kQuestion, {"gpt 4", false}), ENV_FILE),
        app::describe_effort_setting_error(app::EffortSettingError({"Low", false}), ENV_FILE),
        app::describe_effort_refused(
            app::EffortRefused(app::Role::kQuestion, "low",
                               ServiceError(Failure::kStatus, "", 400, {}, "gpt-4")),
            ENV_FILE),
        app::describe_model_refused(
            app::ModelRefused(
                app::Role::kQuestion,
                ServiceError(Failure::kStatus, "", 404, {"", "model_not_found"}, "gpt-4"), false,
                std::nullopt),
            ENV_FILE),
        app::describe_model_refused(
            app::ModelRefused(
                app::Role::kGrading,
                ServiceError(Failure::kStatus, "", 404, {"", "model_not_found"}, "gpt-9"), true,
                std::nullopt),
            ENV_FILE)})
    reports.push_back({report.front()});
  // The same status appears with and without a code in the body: a 429 with insufficient_quota and
  // a bare one are separate entries, since the code can change the wording.
  const ServiceError service_errors[] = {
      ServiceError(Failure::kTimeout, ""),
      ServiceError(Failure::kCutOff, ""),
      ServiceError(Failure::kTooLarge, ""),
      ServiceError(Failure::kMalformed, ""),
      ServiceError(Failure::kStatus, "", 401),
      ServiceError(Failure::kStatus, "", 403),
      ServiceError(Failure::kStatus, "", 404, {"", "model_not_found"}, "gpt-4"),
      ServiceError(Failure::kStatus, "", 429, {"", "insufficient_quota"}),
      ServiceError(Failure::kStatus, "", 429),
      ServiceError(Failure::kStatus, "", 500),
      ServiceError(Failure::kStatus, "", 400),
  };
  for (const ServiceError& e : service_errors)
    reports.push_back({app::describe_service_error(e, ENV_FILE).front()});
  std::vector<std::string> all;
  for (const auto& report : reports) all.insert(all.end(), report.begin(), report.end());
  // For the key check the HTTP status alone is set; the connection failures follow in the next
  // loop.
  for (long status : {401L, 403L, 429L, 500L}) {
    HttpResponse r;
    r.status = status;
    all.push_back(apikey::describe_key_check_failure(r));
  }
  // The second number is the proxy's own status. 407, a proxy that asks for a login, comes with a
  // general receive error, so the curl code alone would not show the cause.
  for (auto [code, proxy] : {std::pair{CURLE_OPERATION_TIMEDOUT, 0L},
                             {CURLE_RECV_ERROR, 407L},
                             {CURLE_COULDNT_RESOLVE_PROXY, 0L},
                             {CURLE_PEER_FAILED_VERIFICATION, 0L},
                             {CURLE_COULDNT_CONNECT, 0L},
                             {CURLE_WEIRD_SERVER_REPLY, 0L}}) {
    HttpResponse r;
    r.transport_error = code;
    r.proxy_status = proxy;
    all.push_back(apikey::describe_key_check_failure(r));
    // Not every outcome has a note. An empty text would be found in any read-me and so would check
    // nothing.
    if (const std::string note = apikey::describe_unjudged_key(r); !note.empty())
      all.push_back(note);
  }
  HttpResponse refused_certificate;
  refused_certificate.transport_error = CURLE_PEER_FAILED_VERIFICATION;
  all.push_back(apikey::describe_unjudged_key(refused_certificate));
  // The same failed connection is described for this computer and for a home network address,
  // besides the call without an address above, because the advice depends on where the service was
  // expected.
  HttpResponse nothing_here;
  nothing_here.transport_error = CURLE_COULDNT_CONNECT;
  all.push_back(apikey::describe_key_check_failure(
      nothing_here, openai_api::parse_service_address("http://localhost:11434/v1")));
  const openai_api::ServiceAddress home_network =
      openai_api::parse_service_address("http://192.168.1.20:11434/v1");
  all.push_back(apikey::describe_key_check_failure(nothing_here, home_network));
  all.push_back(apikey::describe_service_key_refused(home_network));
  all.push_back(app::describe_service_key_in_the_clear(
                    apikey::ServiceKeyInTheClear(home_network.base_url), ENV_FILE)
                    .front());
  // Carries the address that was turned down besides the curl code. A local name led to it, and it
  // comes from a range reserved for documentation.
  HttpResponse led_outside;
  led_outside.transport_error = CURLE_COULDNT_CONNECT;
  led_outside.refused_address = "203.0.113.5";
  all.push_back(apikey::describe_key_check_failure(
      led_outside, openai_api::parse_service_address("http://gpu-box.local:11434/v1")));
  all.push_back(apikey::describe_unjudged_key(led_outside));
  all.push_back(
      app::describe_service_error(ServiceError(Failure::kOutsideOwnNetworks, ""), ENV_FILE)
          .front());
  // The curl code covers failed TLS handshakes in general, so the TLS library's message is set as
  // well to mark an outdated protocol.
  HttpResponse old_tls;
  old_tls.transport_error = CURLE_SSL_CONNECT_ERROR;
  old_tls.transport_message = "unsupported protocol";
  all.push_back(apikey::describe_key_check_failure(old_tls));
  {
    using openai_api::CertificateRefusal;
    using Reason = CertificateRefusal::Reason;
    // These fill only the details their reason needs. position is set for the intermediate
    // certificate alone, while the leaf ones keep its default.
    CertificateRefusal named;
    named.host = "localhost";
    CertificateRefusal sha1_leaf;
    sha1_leaf.position_known = true;
    sha1_leaf.signature = "SHA-1";
    CertificateRefusal weak_intermediate;
    weak_intermediate.position_known = true;
    weak_intermediate.position = 1;
    weak_intermediate.rsa_bits = 1024;
    CertificateRefusal p192_leaf;
    p192_leaf.position_known = true;
    p192_leaf.ec_bits = 192;
    // A reason can have several wordings, so some occur twice: a weak signature with and without
    // details, a weak key for RSA with 1024 bits and for an elliptic curve with 192.
    const std::pair<Reason, CertificateRefusal> refusals[] = {
        {Reason::kWrongName, named},
        {Reason::kNoNames, {}},
        {Reason::kExpired, {}},
        {Reason::kNotYetValid, {}},
        {Reason::kOutsideValidity, {}},
        {Reason::kUntrusted, {}},
        {Reason::kWeakSignature, sha1_leaf},
        {Reason::kWeakKey, weak_intermediate},
        {Reason::kWeakSignature, {}},
        {Reason::kWeakKey, p192_leaf},
        {Reason::kBadSignature, {}},
        {Reason::kUnreadable, {}},
    };
    // Takes a copy of each pair, which allows reason to be filled in although the table is const.
    for (auto [reason, refusal] : refusals) {
      refusal.reason = reason;
      all.push_back(apikey::describe_certificate_refusal(refusal));
    }
  }
  HttpResponse no_credit;
  no_credit.status = 429;
  all.push_back(apikey::describe_unjudged_key(no_credit));
  return all;
}

TEST(ReadmeJa, QuotesEveryReportTheProgramPrints) {
  const std::string readme = read_text(QUORVATH_SOURCE_DIR "/README.ja.md");
  // Expects an exact substring, so a changed word, space or punctuation mark in either place fails
  // and the message shows the line to add.
  for (const std::string& line : every_report_line())
    EXPECT_NE(readme.find(line), std::string::npos) << "not quoted: " << line;
}

// The key check says why before the prompt's verdict (the order on a
// terminal is checked end to end); the read-me shows them in that order.
TEST(ReadmeJa, ShowsTheKeyCheckReasonBeforeTheVerdict) {
  const std::string readme = read_text(QUORVATH_SOURCE_DIR "/README.ja.md");
  HttpResponse refused;
  refused.status = 401;
  const std::string reason = apikey::describe_key_check_failure(refused);
  const std::string verdict = "APIキーの形式は正しいですが、無効です。もう一度確認してください。";
  // The line break in between makes the two lines adjacent, in the order a learner sees them.
  EXPECT_NE(readme.find(reason + "\n" + verdict + "\n"), std::string::npos);
  // The read-me could hold both orders in different places, so the reverse one is ruled out
  // separately.
  EXPECT_EQ(readme.find(verdict + "\n" + reason), std::string::npos);
}

TEST(ReadmeJa, EveryQuotedJapaneseTextIsTheProgramsOwn) {
  // Quotations are searched for in this one text. Literals cover the fixed messages; those with a
  // model name, address or number filled in exist only at run time and are added below.
  std::string known = program_texts();
  for (const std::string& line : every_report_line()) known += line + '\x01';
  // The notices, as the read-me's examples show them.
  openai_api::ModelList list_of_2026{true, {{"gpt-5.6-sol", ""}}};
  // The list lacks gpt-4 and offers gpt-5.6-sol, which gives the notice of a moved question role;
  // the grading setting gives the other kind.
  for (const std::string& line : app::describe_choice(
           app::ModelChoice(std::nullopt, "qwen2.5:3b", list_of_2026, "2026-12-16")))
    known += line + '\x01';
  known += app::describe_move(app::Role::kQuestion, "gpt-5.6-sol", "gpt-4.1") + '\x01';
  known += app::describe_effort("none") + '\x01';
  known += app::describe_unencrypted_address(
               openai_api::parse_service_address("http://192.168.1.20:11434/v1")) +
           '\x01';
  known += app::describe_only_reasoning("qwen3:8b") + '\x01';
  // The wait is put together as 2分05秒, so an example of a running wait has to show this length to
  // be found.
  known +=
      "問題を作成しています…（" + dialogue::elapsed_text(std::chrono::seconds(125)) + "）" + '\x01';
  // Runs up to and including the number of questions, because a result can be any score from none
  // to all.
  for (int n = 0; n <= app::num_questions; ++n)
    known += app::question_heading(n) + '\x01' + app::result_line(n) + '\x01';
  for (const char* readme :
       {"/README.ja.md", "/packaging/windows/README.txt", "/man/ja/man1/quorvath.1"}) {
    const std::string text = read_text(std::string(QUORVATH_SOURCE_DIR) + readme);
    // A missing file reads as empty and would yield no quotations, so the test would pass without
    // having checked anything.
    ASSERT_FALSE(text.empty()) << readme;
    // The manual page is roff and marks its examples with macros; the other two are read by their
    // backquotes.
    const bool manual = std::string_view(readme).ends_with(".1");
    for (const std::string& quoted : manual ? quoted_in_manual(text) : quoted_program_texts(text)) {
      // Commands, paths and setting names in Latin letters are not messages of the program and
      // need no match.
      if (!has_japanese(quoted)) continue;
      // Where the program advises another command, its reports hold no chmod line, so such a
      // quotation could not be found.
      if (!gives_chmod_advice() && quoted.find("chmod") != std::string::npos) continue;
      // Finding it inside a longer text is enough, so a read-me may quote part of a message.
      EXPECT_NE(known.find(quoted), std::string::npos)
          << readme << " quotes what the program never says: " << quoted;
    }
  }
}

}  // namespace

/*
 * Tests how a model is picked for the question and the grading role from a learner's setting, the
 * dated list a service offers and the refusals met during a run. The tests build a ModelChoice
 * from two settings (question first), a list and a day, read the role's model and feed 404 errors
 * back through refuse. One object keeps the refusals of both roles, so the order of calls matters:
 * what one role was refused, the other skips. Further tests cover the rules for names, the notices
 * shown to the learner and how a refusal is told from other errors.
 */
#include "app/model_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using app::ModelSource;
using app::Role;
using openai_api::ListedModel;
using openai_api::ModelList;

// The day the lists are judged by. A shutdown date equal to it already withdraws a model, and the
// day after it does not.
const std::string TODAY = "2026-12-16";
// Lies before TODAY, so a model listed with it counts as withdrawn.
const std::string RETIRED_DAY = "2026-10-23";

// The leading true marks the list as read. listing({}) is thus a list that was read and held
// nothing, while ModelList{} stands for one that could not be read.
ModelList listing(std::vector<ListedModel> models) {
  return {true, std::move(models)};
}

// What the service answers for a model it does not have.
openai_api::ServiceError gone(const std::string& model) {
  // The model goes in twice: in the message, as a service words it, and as the last argument,
  // which error().model() gives back when a later refusal is built from this one.
  return openai_api::ServiceError(
      openai_api::Failure::kStatus, "HTTP 404", 404,
      {"The model `" + model + "` does not exist", "model_not_found", "invalid_request_error"},
      model);
}

// The service refuses the role's model; whether the role moved on.
bool refuse(app::ModelChoice& models, Role role) {
  // Asks for the role's model at the time of the call, so repeated calls refuse one model after
  // another. False means that the role has nowhere to go, either because no candidate is left or
  // because the learner set the model.
  return models.move_past_refused(role, gone(models.model(role)));
}

// What a key of late 2026 is offered: the retired pair still listed with
// their shutdown date, the successors, and the 2027 family.
ModelList list_of_2026() {
  // The order here differs from the order of preference: gpt-4o stands before gpt-4.1 and
  // gpt-5.6-terra before gpt-5.6-sol. A choice that followed the list's order would fail the
  // tests. On TODAY the first two entries are withdrawn and the others are still offered.
  return listing({{"gpt-4", "2026-10-23"},
                  {"gpt-3.5-turbo", "2026-10-23"},
                  {"gpt-4o", "2027-01-14"},
                  {"gpt-4o-mini", "2027-01-14"},
                  {"gpt-5.6-terra", ""},
                  {"gpt-5.6-sol", ""},
                  {"gpt-4.1", "2027-01-14"},
                  {"gpt-4.1-mini", "2027-01-14"}});
}

// The written models are gpt-4 for questions and gpt-3.5-turbo for grading. A role leaves its own
// only when the list lacks or withdraws it and also offers something to move to; otherwise it
// keeps the written one.
TEST(ModelChoice, EachRoleTakesTheWrittenModelUnlessTheListOffersOnlyASuccessor) {
  std::vector<ListedModel> thousands;
  // These names contain gpt-4o-mini, a grading successor, but must not be taken for it: names are
  // compared whole.
  for (int i = 0; i < 3000; ++i)
    thousands.push_back({"ft:gpt-4o-mini:org:custom:" + std::to_string(i), ""});
  // The usable entries come last, so they are found only if the long run before them is read to
  // its end.
  thousands.push_back({"gpt-4.1-mini", "2027-01-14"});
  thousands.push_back({"gpt-4.1", "2027-01-14"});
  // In "shut down today" gpt-4 is withdrawn and gpt-4o is the one question successor listed, so
  // questions move. Grading has no candidate there, gpt-4o not being one of its own, and keeps
  // gpt-3.5-turbo although the list lacks it. With the date "soon", gpt-4 stays in use, while
  // grading finds neither its written model nor Terra and ends at gpt-5.6-sol.
  struct Case {
    const char* name;
    ModelList list;
    std::string question;
    std::string grading;
  } cases[] = {
      {"seed listed", listing({{"gpt-4", ""}, {"gpt-3.5-turbo", ""}, {"gpt-5.6-sol", ""}}), "gpt-4",
       "gpt-3.5-turbo"},
      {"seed's shutdown still to come",
       listing({{"gpt-4", "2026-12-17"},
                {"gpt-3.5-turbo", "2099-01-01"},
                {"gpt-5.6-sol", ""},
                {"gpt-5.6-terra", ""}}),
       "gpt-4", "gpt-3.5-turbo"},
      {"a 2026 list", list_of_2026(), "gpt-5.6-sol", "gpt-5.6-terra"},
      {"shut down today", listing({{"gpt-4", TODAY}, {"gpt-4o", ""}}), "gpt-4o", "gpt-3.5-turbo"},
      {"without gpt-5.6",
       listing({{"gpt-4", "2026-10-23"},
                {"gpt-4o", "2027-01-14"},
                {"gpt-4.1", "2027-01-14"},
                {"gpt-4.1-mini", "2027-01-14"},
                {"gpt-4o-mini", "2027-01-14"}}),
       "gpt-4.1", "gpt-4.1-mini"},
      {"successor past its own date", listing({{"gpt-5.6-sol", "2026-12-01"}, {"gpt-6-luna", ""}}),
       "gpt-6-luna", "gpt-6-luna"},
      {"unreadable list", ModelList{}, "gpt-4", "gpt-3.5-turbo"},
      {"empty list", listing({}), "gpt-4", "gpt-3.5-turbo"},
      {"neither seed nor successor", listing({{"qwen2.5:7b", ""}, {"llama3.1:8b", ""}}), "gpt-4",
       "gpt-3.5-turbo"},
      {"3,000 fine-tuned models", listing(thousands), "gpt-4.1", "gpt-4.1-mini"},
      {"an unreadable date withdraws nothing", listing({{"gpt-4", "soon"}, {"gpt-5.6-sol", ""}}),
       "gpt-4", "gpt-5.6-sol"},
  };
  // Not const, because the list is moved out of the case. Only the name and the expected models
  // are read afterwards.
  for (Case& c : cases) {
    const app::ModelChoice models(std::nullopt, std::nullopt, std::move(c.list), TODAY);
    EXPECT_EQ(models.model(Role::kQuestion), c.question) << c.name;
    EXPECT_EQ(models.model(Role::kGrading), c.grading) << c.name;
  }
}

TEST(ModelChoice, ALearnersSettingWinsAndIsNeverMoved) {
  // The setting is absent from the list and is used all the same; the list has a say only for the
  // role without a setting.
  app::ModelChoice models("qwen2.5:7b", std::nullopt, list_of_2026(), TODAY);
  EXPECT_EQ(models.model(Role::kQuestion), "qwen2.5:7b");
  EXPECT_EQ(models.source(Role::kQuestion), ModelSource::kSetting);
  EXPECT_EQ(models.model(Role::kGrading), "gpt-5.6-terra");
  // A refusal does not replace what the learner asked for: the call returns false and the model
  // stays, which leaves the caller to report it.
  EXPECT_FALSE(refuse(models, Role::kQuestion));
  EXPECT_EQ(models.model(Role::kQuestion), "qwen2.5:7b");
}

TEST(ModelChoice, ARefusedModelIsNeverAskedAgainByEitherRole) {
  ModelList list = list_of_2026();
  list.models.push_back({"gpt-6-luna", ""});
  // Questions start at gpt-5.6-sol and grading at gpt-5.6-terra. The added gpt-6-luna gives both a
  // last entry of the table to fall to.
  app::ModelChoice models(std::nullopt, std::nullopt, std::move(list), TODAY);
  // The table first, then the other tiers the list offers.
  const std::vector<std::string> question_path = {"gpt-4.1", "gpt-4o", "gpt-6-luna",
                                                  "gpt-5.6-terra"};
  // The first refusal is of gpt-5.6-sol, so the path holds what comes after it. gpt-5.6-terra is
  // no entry of the question table; it is reached because the list offers it and its tier is one
  // that questions accept.
  for (const std::string& next : question_path) {
    ASSERT_TRUE(refuse(models, Role::kQuestion));
    EXPECT_EQ(models.model(Role::kQuestion), next);
    EXPECT_EQ(models.source(Role::kQuestion), ModelSource::kSuccessor);
  }
  // This fifth refusal is of gpt-5.6-terra. It is recorded although questions cannot move any
  // more, and the checks on grading below depend on that record.
  EXPECT_FALSE(refuse(models, Role::kQuestion)) << "none left";
  // Grading's own first choice was refused for questions: that answer stands.
  ASSERT_NE(models.earlier_refusal(Role::kGrading), nullptr);
  EXPECT_EQ(models.earlier_refusal(Role::kGrading)->model(), "gpt-5.6-terra");
  // The stored error is handed back as if grading had met it, which moves the role on without
  // another request for a model known to be refused.
  ASSERT_TRUE(models.move_past_refused(Role::kGrading, *models.earlier_refusal(Role::kGrading)));
  EXPECT_EQ(models.model(Role::kGrading), "gpt-4.1-mini");
  // Null again, because gpt-4.1-mini, the model grading now stands at, has not been refused. The
  // lookup follows the role's current model, not its past ones.
  EXPECT_EQ(models.earlier_refusal(Role::kGrading), nullptr);
  ASSERT_TRUE(refuse(models, Role::kGrading));
  EXPECT_EQ(models.model(Role::kGrading), "gpt-4o-mini");
  // gpt-6-luna and gpt-5.6-sol were refused for questions: grading skips them.
  EXPECT_FALSE(refuse(models, Role::kGrading));
}

TEST(ModelChoice, ALearnersModelRefusedForOneRoleIsNotAskedForTheOther) {
  // Only grading is set by the learner. Questions reach the same gpt-5.6-sol by way of the list,
  // so one refusal concerns both roles.
  app::ModelChoice models(std::nullopt, "gpt-5.6-sol", list_of_2026(), TODAY);
  ASSERT_EQ(models.model(Role::kQuestion), "gpt-5.6-sol");
  ASSERT_TRUE(refuse(models, Role::kQuestion));
  ASSERT_NE(models.earlier_refusal(Role::kGrading), nullptr);
  // The earlier refusal applies to grading, but a learner's model is not moved, so the run has to
  // end with a report.
  EXPECT_FALSE(models.move_past_refused(Role::kGrading, *models.earlier_refusal(Role::kGrading)));
  const app::ModelRefused refused =
      models.refusal(Role::kGrading, *models.earlier_refusal(Role::kGrading));
  // The report must tell a model the learner chose from one the program chose, and the flag is
  // taken for the role asked about, here grading.
  EXPECT_TRUE(refused.set_by_learner());
  EXPECT_EQ(refused.error().model(), "gpt-5.6-sol");
}

// A refusal is evidence where the list gave none: each role walks down the
// table, one request per refused model.
TEST(ModelChoice, WithoutUsefulEvidenceARefusalMovesDownTheTable) {
  // The third list was read but is no help: one name is unknown to the table, and the other is
  // unknown and past its date. It has to behave like no list at all.
  struct Case {
    const char* name;
    ModelList list;
  } cases[] = {
      {"unread list", ModelList{}},
      {"empty list", listing({})},
      {"a list of other models", listing({{"qwen2.5:7b", ""}, {"gpt-4.1-nano", "2026-10-23"}})},
  };
  for (Case& c : cases) {
    app::ModelChoice models(std::nullopt, std::nullopt, std::move(c.list), TODAY);
    EXPECT_EQ(models.model(Role::kQuestion), "gpt-4") << c.name;
    // The loop ends because a refused model is not taken again. The path stops at gpt-6-luna, the
    // end of the table: with no offered tier to go by, gpt-5.6-terra is not tried for questions.
    std::vector<std::string> question_path;
    while (refuse(models, Role::kQuestion)) question_path.push_back(models.model(Role::kQuestion));
    EXPECT_EQ(question_path,
              (std::vector<std::string>{"gpt-5.6-sol", "gpt-4.1", "gpt-4o", "gpt-6-luna"}))
        << c.name;
    // Runs on the same object, after questions have used up their path. A fresh ModelChoice would
    // not have gpt-6-luna refused already.
    std::vector<std::string> grading_path;
    while (refuse(models, Role::kGrading)) grading_path.push_back(models.model(Role::kGrading));
    // gpt-6-luna was refused for questions.
    EXPECT_EQ(grading_path,
              (std::vector<std::string>{"gpt-5.6-terra", "gpt-4.1-mini", "gpt-4o-mini"}))
        << c.name;
  }
}

// Here the list offers the written models, so both roles start there and the list limits where a
// refusal can lead.
TEST(ModelChoice, TheWrittenModelRefusedMovesToTheFirstSuccessorOffered) {
  app::ModelChoice models(std::nullopt, std::nullopt,
                          listing({{"gpt-4", ""}, {"gpt-3.5-turbo", ""}, {"gpt-4o", ""}}), TODAY);
  EXPECT_EQ(models.source(Role::kQuestion), ModelSource::kWritten);
  ASSERT_TRUE(refuse(models, Role::kQuestion));
  // gpt-5.6-sol and gpt-4.1 come earlier in the table but are not listed, so they are passed over
  // without a request.
  EXPECT_EQ(models.model(Role::kQuestion), "gpt-4o");
  // Grading's successors would be tried in turn if the list told nothing. This one does offer
  // known models, so what it lacks is not asked for.
  EXPECT_FALSE(refuse(models, Role::kGrading)) << "no grading successor listed";
}

// Once today's table is gone: the newest offered model of the role's tiers,
// by the service's naming, and nothing else of a like name.
TEST(ModelChoice, PastTheTableEachRoleTakesTheNewestOfItsTier) {
  // Later than the shutdown dates given to the table's models below, so the choice falls through
  // to the tiers.
  const std::string day = "2028-03-01";
  std::vector<ListedModel> table_gone;
  for (const char* model : {"gpt-4", "gpt-3.5-turbo", "gpt-5.6-sol", "gpt-5.6-terra", "gpt-4.1",
                            "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini", "gpt-6-luna"})
    table_gone.push_back({model, "2027-01-14"});
  // Copies the withdrawn table and adds the case's entries behind it, so no case sees another's
  // models.
  const auto with = [&table_gone](std::vector<ListedModel> more) {
    std::vector<ListedModel> models = table_gone;
    models.insert(models.end(), more.begin(), more.end());
    return listing(models);
  };
  // Questions prefer Sol, then Terra, then Luna; grading prefers Terra, then Luna, then Sol. The
  // tier decides before the version. Versions compare number by number, so 6.10 is above 6.9,
  // which text order would reverse. In "a minor version above its generation" gpt-5.6-sol is
  // listed twice, withdrawn and undated; the past date wins, or the table would pick it over
  // gpt-6.1-sol. In "the table first" gpt-4.1 beats the newer gpt-9-sol for questions, while
  // grading finds no table entry and takes the tier.
  struct Case {
    const char* name;
    ModelList list;
    std::string question;
    std::string grading;
  } cases[] = {
      {"the list of 2028",
       with({{"gpt-6.2-sol", ""},
             {"gpt-7-sol-2028-01-05", ""},
             {"gpt-7-sol", ""},
             {"gpt-7-sol-preview", ""},
             {"gpt-6.1-terra", ""},
             {"gpt-7-terra", ""},
             {"gpt-7-terra-audio", ""},
             {"gpt-7-luna", ""},
             {"gpt-8-sol-realtime", ""},
             {"gpt-8-sol-search", ""}}),
       "gpt-7-sol", "gpt-7-terra"},
      {"versions compare as numbers",
       with({{"gpt-6.2-sol", ""},
             {"gpt-10-sol", ""},
             {"gpt-6.10-terra", ""},
             {"gpt-6.9-terra", ""}}),
       "gpt-10-sol", "gpt-6.10-terra"},
      {"a minor version above its generation",
       with({{"gpt-6-sol", ""}, {"gpt-6.1-sol", ""}, {"gpt-5.6-sol", ""}}), "gpt-6.1-sol",
       "gpt-6.1-sol"},
      {"a tier past its date", with({{"gpt-7-luna", ""}, {"gpt-7-terra", "2028-02-01"}}),
       "gpt-7-luna", "gpt-7-luna"},
      {"no tier of the role but another", with({{"gpt-7-terra", ""}}), "gpt-7-terra",
       "gpt-7-terra"},
      {"grading without Terra takes Luna before Sol", with({{"gpt-7-sol", ""}, {"gpt-7-luna", ""}}),
       "gpt-7-sol", "gpt-7-luna"},
      {"questions without Sol take Terra before Luna",
       with({{"gpt-7-luna", ""}, {"gpt-7-terra", ""}}), "gpt-7-terra", "gpt-7-terra"},
      {"past its own date", with({{"gpt-8-sol", "2028-03-01"}, {"gpt-7-sol", ""}}), "gpt-7-sol",
       "gpt-7-sol"},
      {"names of another shape",
       with({{"gpt-7-sol-mini", ""},
             {"gpt-7-Sol", ""},
             {"gpt-7.-sol", ""},
             {"gpt-7.1.2-sol", ""},
             {"gpt--sol", ""},
             {"chatgpt-7-sol", ""},
             {"gpt-7-sol ", ""},
             {"ft:gpt-7-sol:org::x", ""}}),
       "gpt-4", "gpt-3.5-turbo"},
      {"the table first", listing({{"gpt-9-sol", ""}, {"gpt-4.1", ""}}), "gpt-4.1", "gpt-9-sol"},
  };
  for (Case& c : cases) {
    const app::ModelChoice models(std::nullopt, std::nullopt, std::move(c.list), day);
    EXPECT_EQ(models.model(Role::kQuestion), c.question) << c.name;
    EXPECT_EQ(models.model(Role::kGrading), c.grading) << c.name;
  }
}

TEST(TierName, ReadsTheServicesShapeOnly) {
  // The name splits into 6, 2 and "sol". Keeping the two numbers apart is what lets 6.10 rank
  // above 6.9.
  const std::optional<app::TierName> sol = app::read_tier_name("gpt-6.2-sol");
  ASSERT_TRUE(sol);
  EXPECT_EQ(sol->major, 6u);
  EXPECT_EQ(sol->minor, 2u);
  EXPECT_EQ(sol->tier, "sol");
  // A missing, empty or unknown tier word fails, as do text after the tier, a version that is no
  // number and one of seven digits. A dated or special variant is therefore not mistaken for the
  // plain tier.
  for (const char* other : {"gpt-7", "gpt-7-sun", "gpt-7-sol-pro", "gpt-1234567-sol", "gpt-7-",
                            "gpt-7-terra-2028-01-05", "gpt-x-luna"})
    EXPECT_FALSE(app::read_tier_name(other)) << other;
}

TEST(ModelChoice, OfferedIdsAreTheListsOwnInItsOrderWithoutRetiredOnes) {
  // The withdrawn gpt-4 stands first, so it would show up in the first three if dates were
  // ignored. Twelve offered names follow, more than the ten a report gives.
  std::vector<ListedModel> many = {{"gpt-4", "2026-10-23"}};
  for (int i = 0; i < 12; ++i) many.push_back({"m" + std::to_string(i), ""});
  const app::ModelChoice models(std::nullopt, std::nullopt, listing(many), TODAY);
  EXPECT_EQ(models.offered_ids(3), (std::vector<std::string>{"m0", "m1", "m2"}));
  EXPECT_EQ(models.offered_ids(app::MODELS_NAMED_IN_REPORT).size(), 10u);
}

// The report names what a server sent: only what could be a model's name,
// each once, never one the service refused in this run.
TEST(ModelChoice, OfferedIdsAreOnlyPlausibleNamesNotRefusedAndEachOnce) {
  // Put into a report as it stands, this name would start a new line that reads like a message of
  // the program itself.
  const std::string forged = "m\r\nエラー: 偽の行 OPENAI_BASE_URL=https://evil.example/v1";
  // Names with a line break, a Unicode line or paragraph separator or a direction override are
  // left out, as is one of 100,000 bytes, while 256 bytes still pass. The second "a" is dropped,
  // and "b" stays out because one of its two entries is past its date.
  app::ModelChoice models(std::nullopt, std::nullopt,
                          listing({{"gpt-5.6-sol", ""},
                                   {"a", ""},
                                   {forged, ""},
                                   {"b\u2028forged", ""},
                                   {"c\u2029forged", ""},
                                   {"d\rforged", ""},
                                   {"e\nforged", ""},
                                   {std::string(100'000, 'x'), ""},
                                   {std::string(256, 'y'), ""},
                                   {"a", ""},
                                   {"b", "2026-10-23"},
                                   {"b", ""},
                                   {"q\u202eevil", ""},
                                   {"gpt-4.1", ""}}),
                          TODAY);
  ASSERT_EQ(models.model(Role::kQuestion), "gpt-5.6-sol");
  // Records the refusal that keeps gpt-5.6-sol out of the names below, although the list still
  // offers it.
  ASSERT_TRUE(refuse(models, Role::kQuestion));
  EXPECT_EQ(models.offered_ids(app::MODELS_NAMED_IN_REPORT),
            (std::vector<std::string>{"a", std::string(256, 'y'), "gpt-4.1"}));
}

// Every step over the list is O(n log n). Five times the entries a list of
// the largest size can hold, all distinct and retired, cost a fraction of a
// second; a scan of the list per entry would take minutes, past the test's
// time limit.
TEST(ModelChoice, AHugeListOfRetiredModelsIsReadInOnePass) {
  std::vector<ListedModel> retired;
  for (int i = 0; i < 500'000; ++i)
    retired.push_back({"gpt-retired-" + std::to_string(i), RETIRED_DAY});
  // The one offered entry comes after half a million withdrawn ones, so the whole list has to be
  // read to find it.
  retired.push_back({"gpt-4.1", ""});
  app::ModelChoice models(std::nullopt, std::nullopt, listing(std::move(retired)), TODAY);
  EXPECT_EQ(models.model(Role::kQuestion), "gpt-4.1");
  // The list offers nothing else, and the table's other entries are not tried against a list that
  // names a known model.
  ASSERT_FALSE(refuse(models, Role::kQuestion));
  const app::ModelRefused refused = models.refusal(Role::kQuestion, gone("gpt-4.1"));
  // The list was read, so there is a value, and it is empty because the only offered model was
  // just refused. Without a list there would be no value at all.
  ASSERT_TRUE(refused.offered());
  EXPECT_TRUE(refused.offered()->empty());
}

TEST(ModelSetting, PlausibleIdentifiersPassAndOthersStopTheProgram) {
  struct Case {
    std::string value;
    bool plausible;
  } cases[] = {
      {"gpt-4.1-mini", true},
      {"qwen2.5:7b", true},
      {"Qwen/Qwen2.5-7B-Instruct", true},
      {"ft:gpt-4o-mini-2024-07-18:org:custom:abc123", true},
      {"通義千問", true},
      {std::string(256, 'm'), true},
      {std::string(257, 'm'), false},
      {"gpt 4", false},
      {" gpt-4", false},
      {"gpt-4\u3000", false},
      {"gpt-4\n", false},
      {"gpt-4\t", false},
      {"gpt\x1b[31m", false},
      {"\"gpt-4\"", false},
      {"'gpt-4'", false},
      {"gpt\\4", false},
      {"gpt`4", false},
      {"gpt\u009b4", false},
      {"gpt\u00854", false},
      {"gpt\u200e-4", false},
      {"gpt\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::is_plausible_model_id(c.value), c.plausible) << c.value;
    // Where the setting came from does not change the verdict, so both origins are tried for the
    // same value.
    for (const bool from_env_file : {false, true}) {
      const app::ModelSetting setting{c.value, from_env_file};
      if (c.plausible) {
        EXPECT_EQ(app::checked_setting(Role::kGrading, setting), c.value);
      } else {
        EXPECT_THROW(app::checked_setting(Role::kGrading, setting), app::ModelSettingError)
            << c.value;
      }
    }
  }
  // Unset and blank mean "choose for me".
  EXPECT_EQ(app::checked_setting(Role::kQuestion, std::nullopt), std::nullopt);
  EXPECT_EQ(app::checked_setting(Role::kQuestion, app::ModelSetting{"", true}), std::nullopt);
  // The blank check has to come before the check of the name: as a name this value would be
  // refused for its spaces and stop the program.
  EXPECT_EQ(app::checked_setting(Role::kQuestion, app::ModelSetting{" \u3000", false}),
            std::nullopt);
}

TEST(ModelNotice, SaysWhyARoleDoesNotUseTheWrittenModel) {
  using Lines = std::vector<std::string>;
  // With no list both roles keep their written models, and then nothing is announced.
  EXPECT_EQ(app::describe_choice(app::ModelChoice(std::nullopt, std::nullopt, ModelList{}, TODAY)),
            Lines{});
  EXPECT_EQ(
      app::describe_choice(app::ModelChoice(std::nullopt, std::nullopt, list_of_2026(), TODAY)),
      (Lines{"お知らせ: 「gpt-4」の提供が終了したため、問題の作成には「gpt-5.6-sol」を使います。",
             "お知らせ: "
             "「gpt-3.5-turbo」の提供が終了したため、採点には「gpt-5.6-terra」を使います。"}));
  // The question role keeps its written model here and adds no line. A learner's model is
  // announced with the variable that set it, so that a forgotten setting can be found.
  EXPECT_EQ(
      app::describe_choice(app::ModelChoice(std::nullopt, "qwen2.5:7b", ModelList{}, TODAY)),
      Lines{"お知らせ: 採点には、QUORVATH_GRADING_MODEL で指定された「qwen2.5:7b」を使います。"});
  EXPECT_EQ(
      app::describe_move(Role::kQuestion, "gpt-5.6-sol", "gpt-4.1"),
      "お知らせ: "
      "サービスが「gpt-5.6-sol」は使えないと答えたため、問題の作成には「gpt-4.1」を使います。");
}

TEST(ModelRefusal, IsA404ThatNamesTheModelOrSaysModelNotFound) {
  using openai_api::Failure;
  using openai_api::ServiceError;
  using openai_api::ServiceErrorBody;
  // Status 404 is needed but not enough, since a wrong address gives it too. Either the code
  // model_not_found or the requested name inside the message must come with it: "404 page not
  // found" has neither, and a 400 that names gpt-4 fails on its status.
  struct Case {
    const char* name;
    ServiceError error;
    bool refusal;
  } cases[] = {
      {"the service's own code",
       ServiceError(
           Failure::kStatus, "HTTP 404", 404,
           {"The model `gpt-4` has been deprecated", "model_not_found", "invalid_request_error"},
           "gpt-4"),
       true},
      {"a local server naming the model",
       ServiceError(Failure::kStatus, "HTTP 404", 404,
                    {"model \"gpt-4\" not found, try pulling it first", "", "api_error"}, "gpt-4"),
       true},
      {"a 404 of a wrong address",
       ServiceError(Failure::kStatus, "HTTP 404", 404, {"404 page not found", "", ""}, "gpt-4"),
       false},
      {"a local server naming the model in backquotes",
       ServiceError(Failure::kStatus, "HTTP 404", 404,
                    {"The model `gpt-4` does not exist", "", "invalid_request_error"}, "gpt-4"),
       true},
      {"a 404 with no body", ServiceError(Failure::kStatus, "HTTP 404", 404, {}, "gpt-4"), false},
      {"another status",
       ServiceError(Failure::kStatus, "HTTP 400", 400, {"bad model gpt-4", "", ""}, "gpt-4"),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(app::is_model_refusal(c.error), c.refusal) << c.name;
}

}  // namespace

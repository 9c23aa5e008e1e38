// Puts the cost of one full quiz run next to the network's floor. The real
// program runs a scripted quiz (saved key, level 2, five answers, replay
// declined) against the fake service over HTTPS on loopback; interleaved with
// it, curl makes the same eleven requests on one kept-alive connection. The
// table gives medians and ranges, and each of our figures as a ratio to the
// floor's.
//
//   quiz_bench [--runs N] [--delay MS] [--binary PATH] [--curl PATH]
//
// --delay adds MS milliseconds to every reply and to every new connection, a
// stand-in for the distance to the real service.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fake_openai.h"
#include "program_runner.h"
#include "test_env.h"

namespace {

const std::string KEY = "sk-proj-bench-key";
const std::string QUIZ_INPUT = "2\na\nb\nc\nd\ne\nn\n";
const std::string BANNER_MARK = "*******";
const std::string MODELS_MARK = "\"object\"";

struct Options {
  int runs = 15;
  int delay_ms = 0;
  std::string binary = QUORVATH_BINARY;
  std::string curl = "/usr/bin/curl";
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--delay" && has_value) {
      o.delay_ms = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--binary" && has_value) {
      o.binary = argv[++i];
    } else if (arg == "--curl" && has_value) {
      o.curl = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--delay MS] [--binary PATH] [--curl PATH]\n",
                   argv[0]);
      std::exit(2);
    }
  }
  return o;
}

struct Sample {
  double wall_ms, cpu_ms, rss_mib, connections, first_ms;
};

// The floor: curl with the same CA file, the same headers and bodies, one
// invocation, so one connection is kept alive across the eleven requests.
std::vector<std::string> curl_command(const Options& o, const std::string& base_url,
                                      const std::vector<std::string>& body_files) {
  const std::string ca = testenv::test_certificate().cert_file;
  std::vector<std::string> argv = {o.curl};
  auto common = [&] {
    for (const char* a : {"-sS", "--compressed", "-H", "Expect:", "--cacert"}) argv.push_back(a);
    argv.push_back(ca);
    argv.push_back("-H");
    argv.push_back("Authorization: Bearer " + KEY);
  };
  common();
  argv.push_back(base_url + "/models");
  for (const std::string& file : body_files) {
    argv.push_back("--next");
    common();
    for (const char* a :
         {"-H", "Content-Type: application/json", "-o", "/dev/null", "--data-binary"})
      argv.push_back(a);
    argv.push_back("@" + file);
    argv.push_back(base_url + "/chat/completions");
  }
  return argv;
}

Sample measure(fake::FakeOpenAi& server, const std::vector<std::string>& argv,
               const runner::Env& env, const std::string& input, const std::string& marker) {
  server.clear_records();
  const runner::Result r = runner::run_command(argv, env, input, marker);
  if (r.exit_code != 0 || r.marker_seconds < 0) {
    std::fprintf(stderr, "run of %s failed (status %d): %s\n", argv[0].c_str(), r.exit_code,
                 r.err.c_str());
    std::exit(1);
  }
  return {r.wall_seconds * 1e3, r.cpu_seconds * 1e3, static_cast<double>(r.max_rss_kib) / 1024.0,
          static_cast<double>(server.connections()), r.marker_seconds * 1e3};
}

struct Stats {
  double median, min, max;
};

Stats stats_of(const std::vector<Sample>& samples, double Sample::*field) {
  std::vector<double> v;
  for (const Sample& s : samples) v.push_back(s.*field);
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void print_row(const char* name, const std::vector<Sample>& ours, const std::vector<Sample>& floor,
               double Sample::*field, const char* target) {
  const Stats a = stats_of(ours, field), b = stats_of(floor, field);
  std::printf("%-22s %9.2f (%7.2f – %7.2f)  %9.2f (%7.2f – %7.2f)  %6.2f×  %s\n", name, a.median,
              a.min, a.max, b.median, b.min, b.max, b.median > 0 ? a.median / b.median : 0.0,
              target);
}

// The worst a list can do: 4 MiB of distinct retired models (about 95,000),
// then model_not_found for every candidate. The whole run, from the key check
// to the report that ends it, with the report's part bounded by it.
void measure_refusal_over_huge_list(const Options& o, const std::string& home) {
  std::string list = R"({"object":"list","data":[)";
  for (int i = 0; list.size() < 4 * 1024 * 1024 - 64; ++i) {
    if (i > 0) list += ',';
    list.append(R"({"id":"r)")
        .append(std::to_string(i))
        .append(R"(","shutdown_date":"2026-10-23"})");
  }
  list += "]}";
  fake::ServerOptions server_options = testenv::https_options();
  server_options.extra_delay_ms = o.delay_ms;
  server_options.connect_delay_ms = o.delay_ms;
  fake::FakeOpenAi server(server_options);
  server.set_model_list(list);
  for (const std::string model : {"gpt-4", "gpt-5.6-sol", "gpt-4.1", "gpt-4o", "gpt-6-luna"})
    server.answer_model_always(model, fake::model_gone_reply(model));
  const runner::Env env = testenv::program_env(home, server.base_url());
  std::vector<Sample> runs;
  for (int i = 0; i <= o.runs; ++i) {
    const runner::Result r = runner::run_command({o.binary}, env, QUIZ_INPUT);
    if (r.exit_code != 1) {
      std::fprintf(stderr, "the refusal run ended with status %d: %s\n", r.exit_code,
                   r.err.c_str());
      std::exit(1);
    }
    if (i > 0) runs.push_back({r.wall_seconds * 1e3, r.cpu_seconds * 1e3, 0, 0, 0});
  }
  const Stats wall = stats_of(runs, &Sample::wall_ms), cpu = stats_of(runs, &Sample::cpu_ms);
  std::printf(
      "refusal over a list of %zu bytes, key check to report: wall %.1f ms (%.1f – "
      "%.1f), CPU %.1f ms (%.1f – %.1f); target: the report within 500 ms\n",
      list.size(), wall.median, wall.min, wall.max, cpu.median, cpu.min, cpu.max);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  testenv::TempDir home;
  testenv::write_file(testenv::env_file_in(home.path()), "OPENAI_API_KEY=" + KEY + "\n");
  fake::ServerOptions server_options = testenv::https_options();
  server_options.extra_delay_ms = o.delay_ms;
  server_options.connect_delay_ms = o.delay_ms;
  fake::FakeOpenAi server(server_options);
  // A list the size of a real key's (about a hundred models, 12 KiB), which
  // the key check reads; it still offers the written models, so the quiz and
  // its requests are the same as ever.
  std::vector<fake::ListedModel> listed = {{"gpt-4", ""}, {"gpt-3.5-turbo", ""}};
  for (int i = 0; i < 98; ++i)
    listed.push_back(
        {"model-" + std::to_string(i) + "-2026-01-01", i % 3 == 0 ? "2027-01-14" : ""});
  server.set_model_list(fake::model_list_body(listed));
  const runner::Env env = testenv::program_env(home.path(), server.base_url());
  const std::vector<std::string> program = {o.binary};

  // Warm-up, which also records the bodies the program sends.
  measure(server, program, env, QUIZ_INPUT, BANNER_MARK);
  std::vector<std::string> body_files;
  for (const fake::RecordedRequest& r : server.chat_requests()) {
    body_files.push_back(home.path() + "/body" + std::to_string(body_files.size()) + ".json");
    testenv::write_file(body_files.back(), r.body);
  }
  const std::vector<std::string> curl = curl_command(o, server.base_url(), body_files);
  measure(server, curl, env, "", MODELS_MARK);

  std::vector<Sample> ours, floor;
  for (int i = 0; i < o.runs; ++i) {
    ours.push_back(measure(server, program, env, QUIZ_INPUT, BANNER_MARK));
    floor.push_back(measure(server, curl, env, "", MODELS_MARK));
  }

  std::printf(
      "full quiz run vs curl floor: HTTPS on loopback, delay %d ms, %d runs after a warm-up, %zu "
      "requests\n",
      o.delay_ms, o.runs, body_files.size() + 1);
  std::printf("%-22s %-31s  %-31s  %-7s  %s\n", "metric", "ours: median (min – max)",
              "floor: median (min – max)", "ratio", "target");
  print_row("wall time [ms]", ours, floor, &Sample::wall_ms, "<= 1.2×");
  print_row("CPU time [ms]", ours, floor, &Sample::cpu_ms, "<= 1.2×");
  print_row("peak RSS [MiB]", ours, floor, &Sample::rss_mib, "<= 1.0×");
  print_row("connections", ours, floor, &Sample::connections, "1");
  print_row("to banner [ms]", ours, floor, &Sample::first_ms, "<= 1.2× floor's first request");
  measure_refusal_over_huge_list(o, home.path());
  return 0;
}

// The fake chat service on its own, for trying the whole dialogue offline:
//   fake_openai [--port N] [--tls CERT KEY] [--delay MS]
// (--delay slows every reply and every new connection by MS milliseconds.)
// It prints the base URL to use as OPENAI_BASE_URL and serves canned Chinese
// questions and gradings until interrupted. Every key is accepted.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_openai.h"

int main(int argc, char** argv) {
  fake::ServerOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      options.port = std::atoi(argv[++i]);
    } else if (arg == "--tls" && i + 2 < argc) {
      options.cert_file = argv[++i];
      options.key_file = argv[++i];
    } else if (arg == "--delay" && i + 1 < argc) {
      options.extra_delay_ms = std::atoi(argv[++i]);
      options.connect_delay_ms = options.extra_delay_ms;
    } else {
      std::fprintf(stderr, "usage: %s [--port N] [--tls CERT KEY] [--delay MS]\n", argv[0]);
      return 2;
    }
  }
  // The server's threads inherit the blocked set; only this thread takes the signals.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fake::FakeOpenAi server(options);
  std::printf("OPENAI_BASE_URL=%s\n", server.base_url().c_str());
  std::fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::printf("connections=%d requests=%zu\n", server.connections(), server.requests().size());
  return 0;
}

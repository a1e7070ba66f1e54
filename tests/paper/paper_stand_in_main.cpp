// The paper exchange as a process of its own, for tests written outside C++: demo mode's seeded
// world on a free loopback port, checking requests against a key made for this run.
//
//   paper_stand_in --key-out FILE [--seed N] [--shortest S] [--longest S] [--settle S]
//
// Writes the private key (PEM) to FILE, which must not exist, prints the API's base address on
// a line of its own, and serves until its standard input closes or it is sent SIGINT or SIGTERM.
// --shortest and --longest bound how many seconds a market stays open, --settle how long a closed
// one waits to settle, so that a test sees markets close and settle while it runs.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/demo/sample_scanners.hpp"
#include "exchange/signing.hpp"

namespace {

int usage(std::string_view why) {
  std::cerr << "paper_stand_in: " << why
            << "\nusage: paper_stand_in --key-out FILE [--seed N] [--shortest S] [--longest S] [--settle S]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace moonwake;
  std::string key_out;
  std::uint64_t seed = 7;
  std::optional<long> shortest, longest, settle;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage("missing the value of " + std::string(arg));
    std::string value = argv[++i];
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    bool number = !value.empty() && *end == '\0' && n >= 0;
    if (arg == "--key-out") {
      key_out = value;
    } else if (!number) {
      return usage("not a number: " + value);
    } else if (arg == "--seed") {
      seed = static_cast<std::uint64_t>(n);
    } else if (arg == "--shortest") {
      shortest = n;
    } else if (arg == "--longest") {
      longest = n;
    } else if (arg == "--settle") {
      settle = n;
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }
  if (key_out.empty()) return usage("--key-out is required");

  // Every thread started from here on leaves these signals to the wait below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto key = exchange::SigningKey::create(key_out);
  if (!key) return usage("cannot write the key: " + key.error());
  auto verifying = exchange::VerifyingKey::from_pem(key->public_pem());
  if (!verifying) return usage("cannot read the key back: " + verifying.error());

  paper::LocalOptions options = engine::demo::exchange_options(seed, std::move(*verifying));
  if (shortest) options.world.shortest = std::chrono::seconds(*shortest);
  if (longest) options.world.longest = std::chrono::seconds(*longest);
  if (options.world.longest < options.world.shortest) options.world.longest = options.world.shortest;
  if (settle) options.exchange.settlement_delay = std::chrono::seconds(*settle);
  options.step = std::chrono::milliseconds(250);
  auto local = paper::LocalExchange::start(std::move(options));
  if (!local) {
    std::cerr << "paper_stand_in: " << local.error() << "\n";
    return 1;
  }
  std::cout << (*local)->base_url() << std::endl;

  // A closed standard input stops the process as a signal does, so that a parent that dies
  // without a word does not leave it running.
  std::thread watch([] {
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    ::kill(::getpid(), SIGTERM);
  });
  watch.detach();
  int received = 0;
  sigwait(&stop_signals, &received);
  (*local)->stop();
  return 0;
}

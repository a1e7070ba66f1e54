// `moonwake-engine backtest weather` against stand-ins of the Previous Runs API and NCEI on
// loopback: the report it prints and writes, and its exit statuses.
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/demo/weather_services.hpp"
#include "shared/json.hpp"
#include "support/process.hpp"

namespace moonwake::engine::demo {
namespace {

using namespace std::chrono;

// The services take this fixed noon in UTC as the present, so the dates asked for below are past
// whenever the test runs.
const Time now_at = Time{sys_days{Day{year{2025}, June, day{1}}}} + hours(12);

class BacktestCommand : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run side by side out of each other's files.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("moonwake-backtest-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Built from dir, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::filesystem::path config = dir / "config.toml";
  std::unique_ptr<WeatherServices> services;

  void SetUp() override {
    std::filesystem::create_directories(dir);
    auto started = WeatherServices::start(std::make_shared<const WeatherWorld>(3), [] { return now_at; });
    ASSERT_TRUE(started) << started.error();
    services = std::move(*started);
  }
  void TearDown() override {
    services.reset();
    std::filesystem::remove_all(dir);
  }

  // Truncates the file, so a test can call this again to point the next run at other addresses.
  void write_config(const std::string& previous_runs, const std::string& ncei) {
    std::ofstream out(config, std::ios::trunc);
    // jwt_secret has to come before [sources], since in TOML a key after a table's header belongs
    // to that table.
    out << "jwt_secret = \"backtest\"\n[sources]\nopen_meteo_previous_runs = \"" << previous_runs << "\"\nncei = \""
        << ncei << "\"\n";
  }

  // fd picks the stream whose text is captured: 1 for the report on standard output, 2 for the
  // messages on standard error.
  test::Finished run(std::vector<std::string> args, int fd) {
    std::vector<std::string> argv{MOONWAKE_ENGINE_BIN, "backtest", "weather", "--config", config.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::run_to_end(argv, fd);
  }
};

// A process ended by a signal gives -1, which matches no exit status a test expects.
int exit_status(const test::Finished& f) { return WIFEXITED(f.status) ? WEXITSTATUS(f.status) : -1; }

TEST_F(BacktestCommand, PrintsTheTableAndWritesTheReport) {
  write_config(services->base_urls().open_meteo_previous_runs, services->base_urls().ncei);
  const auto json_file = dir / "report.json";
  auto done = run({"--from", "2025-04-01", "--to", "2025-04-30", "--city", "nyc", "--city", "lax", "--json",
                   json_file.string()},
                  1);
  ASSERT_EQ(exit_status(done), 0) << done.output;
  EXPECT_NE(done.output.find("Weather back-test 2025-04-01 to 2025-04-30"), std::string::npos) << done.output;
  EXPECT_NE(done.output.find("nyc"), std::string::npos);

  std::stringstream text;
  text << std::ifstream(json_file).rdbuf();
  auto report = json::parse(text.str());
  ASSERT_TRUE(report) << report.error() << text.str();
  EXPECT_EQ(report->find("from")->string, "2025-04-01");
  const auto& cities = report->find("cities")->items;
  ASSERT_EQ(cities.size(), 2u);
  EXPECT_EQ(cities[0].find("key")->string, "nyc");
  EXPECT_EQ(cities[1].find("series")->string, "KXHIGHLAX");
  for (const auto& city : cities) {
    const auto& leads = city.find("leads")->items;
    ASSERT_EQ(leads.size(), 3u);
    // April has 30 days, and each lead time must have scored all of them; a day dropped for want
    // of a forecast or an observation would show here.
    for (const auto& lead : leads) EXPECT_EQ(lead.find("days")->uint_value, 30u) << text.str();
  }
  // Two cities times three leads times 30 days is 180, so the overall figure counts a day once for
  // each city and lead.
  EXPECT_EQ(report->find("overall")->find("days")->uint_value, 180u);

  // The same services, the same report.
  const auto again = dir / "again.json";
  ASSERT_EQ(exit_status(run({"--from", "2025-04-01", "--to", "2025-04-30", "--city", "nyc", "--city", "lax", "--json",
                             again.string()},
                            1)),
            0);
  std::stringstream second;
  second << std::ifstream(again).rdbuf();
  // The files must match byte for byte, so anything that differs between runs, such as a time of
  // writing or an unstable order, would fail here.
  EXPECT_EQ(second.str(), text.str());
}

TEST_F(BacktestCommand, ExitsTwoWithOneLineNamingTheProblem) {
  write_config(services->base_urls().open_meteo_previous_runs, services->base_urls().ncei);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The first date has the right form but April has no 31st; the second range ends a day before it
  // starts; the third names an unknown city.
  const std::vector<Case> cases = {
      {{"--from", "2025-04-31", "--to", "2025-05-01"}, "--from takes a date YYYY-MM-DD"},
      {{"--from", "2025-05-02", "--to", "2025-05-01"}, "is before --from"},
      {{"--from", "2025-05-01", "--to", "2025-05-02", "--city", "atlantis"}, "no city `atlantis`"},
  };
  for (const auto& c : cases) {
    auto done = run(c.args, 2);
    EXPECT_EQ(exit_status(done), 2) << c.says;
    EXPECT_NE(done.output.find(c.says), std::string::npos) << done.output;
    // Exactly one newline: the message stands alone, with no usage text or log lines around it.
    EXPECT_EQ(std::count(done.output.begin(), done.output.end(), '\n'), 1) << done.output;
  }

  // NCEI's address leads nowhere: no request to it is answered, so the run cannot be made.
  write_config(services->base_urls().open_meteo_previous_runs, "http://127.0.0.1:9/access/services/data/v1");
  auto done = run({"--from", "2025-04-01", "--to", "2025-04-02", "--city", "nyc"}, 2);
  EXPECT_EQ(exit_status(done), 2) << done.output;
  // Previous Runs still has its working address, so the message has to name the one service that
  // failed.
  EXPECT_NE(done.output.find("NCEI"), std::string::npos) << done.output;
  EXPECT_EQ(std::count(done.output.begin(), done.output.end(), '\n'), 1) << done.output;
}

}  // namespace
}  // namespace moonwake::engine::demo

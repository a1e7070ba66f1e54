// The NOAA history load from local files: 30 years of daily highs and lows for 20 stations, in
// JSON files of the access service's daily-summaries shape, one a station and year, served by a
// client that reads and parses the files of the years each request asks for, as a reply would be
// parsed. Goal: the whole load,
// climatologies included, within 10 s. Prints the time, the requests and the store's growth.
//   bench_climatology_ingest [--stations N] [--years N] [--store PATH]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/schema.hpp"
#include "engine/sources/weather/climatology.hpp"
#include "shared/json.hpp"
#include "store/query.hpp"

namespace {

using namespace moonwake;
using namespace moonwake::engine::sources::weather;
namespace ch = std::chrono;
namespace fs = std::filesystem;
using engine::weather::Day;

// A value as the service writes it: a number, or text padded with spaces.
std::optional<double> reading(const json::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) {
    return v->kind == json::Value::Kind::Float ? v->float_value
           : v->kind == json::Value::Kind::Int ? static_cast<double>(v->int_value)
                                               : static_cast<double>(v->uint_value);
  }
  if (v->kind != json::Value::Kind::String) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(v->string.c_str(), &end);
  if (end == v->string.c_str()) return std::nullopt;
  return d;
}

// Each station's history as one file a year (what the service replies for that year), so a
// request reads and parses the years it asks for.
class FileNcei : public NceiClient {
 public:
  explicit FileNcei(fs::path dir) : dir_(std::move(dir)) {}
  int requests = 0;

  Expected<std::vector<DailyRecord>, std::string> daily(std::string_view station, std::string_view first,
                                                        std::string_view last) override {
    ++requests;
    std::vector<DailyRecord> out;
    int from = std::atoi(std::string(first.substr(0, 4)).c_str()),
        to = std::atoi(std::string(last.substr(0, 4)).c_str());
    for (int year = from; year <= to; ++year) {
      std::ifstream in(dir_ / std::string(station) / (std::to_string(year) + ".json"), std::ios::binary);
      if (!in) continue;  // no record that year
      std::stringstream text;
      text << in.rdbuf();
      auto doc = json::parse(text.str());
      if (!doc) return unexpected(doc.error());
      for (const auto& item : doc->items) {
        const json::Value* date = item.find("DATE");
        if (date == nullptr || date->kind != json::Value::Kind::String) continue;
        if (date->string < first || date->string > last) continue;
        DailyRecord r{date->string, reading(item.find("TMAX")), reading(item.find("TMIN"))};
        if (r.tmax_f || r.tmin_f) out.push_back(std::move(r));
      }
    }
    return out;
  }
  void stop() override {}

 private:
  fs::path dir_;
};

std::string station_id(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "USW%08d", 90000 + i);
  return buf;
}

// One station's history, a few days a year missing, as the service writes it; answers its bytes.
std::uintmax_t write_history(const fs::path& dir, const std::string& station, Day first, Day last, int seed) {
  fs::create_directories(dir / station);
  std::uintmax_t bytes = 0;
  std::string out;
  int i = 0;
  char buf[160];
  auto flush = [&](ch::year y) {
    out += "]";
    std::ofstream(dir / station / (std::to_string(static_cast<int>(y)) + ".json"), std::ios::binary) << out;
    bytes += out.size();
    out.clear();
  };
  for (auto d = ch::sys_days(first); d <= ch::sys_days(last); d += ch::days(1), ++i) {
    Day day{d};
    if (out.empty()) out = "[";
    if ((i * 7 + seed) % 97 != 0) {
      double doy = static_cast<double>((d - ch::sys_days(Day{day.year(), ch::January, ch::day(1)})).count());
      int high = static_cast<int>(std::lround(62 + seed % 9 + 22 * std::sin(2 * M_PI * (doy - 105) / 365.25) +
                                              ((i * 37 + seed) % 15) - 7));
      std::snprintf(buf, sizeof buf, "%s{\"DATE\":\"%s\",\"STATION\":\"%s\",\"TMAX\":\"%5d\",\"TMIN\":\"%5d\"}",
                    out.size() == 1 ? "" : ",", engine::weather::iso_date(day).c_str(), station.c_str(), high,
                    high - 14);
      out += buf;
    }
    if (day.month() == ch::December && day.day() == ch::day(31)) flush(day.year());
  }
  if (!out.empty()) flush(last.year());
  return bytes;
}

std::uintmax_t store_bytes(const std::string& path) {
  std::uintmax_t total = 0;
  for (auto suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    auto n = fs::file_size(path + suffix, ec);
    if (!ec) total += n;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int station_count = 20, years = 30;
  std::string store_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--stations") station_count = std::atoi(argv[i + 1]);
    else if (a == "--years") years = std::atoi(argv[i + 1]);
    else if (a == "--store") store_path = argv[i + 1];
  }
  fs::path dir = fs::temp_directory_path() / ("moonwake-bench-ncei-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (store_path.empty()) store_path = (dir / "store.db").string();

  const Day today{ch::year(2026), ch::December, ch::day(31)};
  const Day first{today.year() - ch::years(years - 1), ch::January, ch::day(1)};
  std::vector<StationHistory> stations;
  std::uintmax_t file_bytes = 0;
  for (int i = 0; i < station_count; ++i) {
    char city[16];
    std::snprintf(city, sizeof city, "c%02d", i);
    stations.push_back({city, station_id(i)});
    file_bytes += write_history(dir, station_id(i), first, today, i);
  }

  {
    // The schema from a connection of its own, whose closing folds its log into the file.
    auto conn = store::Connection::open(store_path);
    if (!conn) {
      std::fprintf(stderr, "store: %s\n", conn.error().message.c_str());
      return 1;
    }
    if (auto made = engine::ensure_schema(**conn); !made) {
      std::fprintf(stderr, "schema: %s\n", made.error().message.c_str());
      return 1;
    }
  }
  auto bytes_before = store_bytes(store_path);
  auto pool = store::Pool::open(store_path, 2);
  if (!pool) {
    std::fprintf(stderr, "store: %s\n", pool.error().message.c_str());
    return 1;
  }

  auto client = std::make_shared<FileNcei>(dir);
  IngestionOptions options;
  options.clock = [&] { return Time(ch::sys_days(today)) + ch::hours(12); };
  auto ingestion = std::make_unique<ClimatologyIngestion>(*pool, client, stations, options);

  auto start = ch::steady_clock::now();
  auto pass = ingestion->run_once();
  double seconds = ch::duration<double>(ch::steady_clock::now() - start).count();

  (void)store::execute(**pool, "PRAGMA wal_checkpoint(TRUNCATE)");
  auto bytes_after = store_bytes(store_path);
  auto totals = store::observation_totals(*(*pool)->acquire());

  std::printf("stations %d, years %d, source files %.1f MB\n", station_count, years, file_bytes / 1e6);
  std::printf("load: %.2f s, %d requests, %lld days stored, %lld climatology rows, %zu errors\n", seconds,
              client->requests, static_cast<long long>(totals.observations),
              static_cast<long long>(totals.climatology_entries), pass.errors.size());
  std::printf("store growth: %ju bytes (%.1f MB; %.1f bytes a day stored)\n", bytes_after - bytes_before,
              (bytes_after - bytes_before) / 1e6,
              totals.observations ? double(bytes_after - bytes_before) / double(totals.observations) : 0.0);
  bool met = seconds <= 10.0 && pass.errors.empty() && pass.stations_complete == station_count;
  std::printf("goal (<= 10 s, every station complete): %s\n", met ? "met" : "MISSED");
  for (const auto& e : pass.errors) std::fprintf(stderr, "%s\n", e.c_str());

  ingestion.reset();
  pool->reset();
  fs::remove_all(dir);
  return met ? 0 : 3;
}

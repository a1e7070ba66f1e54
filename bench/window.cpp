// The desktop window's start-up: time from starting the program to the page's first paint, and
// memory once the page is up (the program and WebKit's helper processes).
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bin/bench_window [runs]
// Each run is a new process that opens the window exactly as the program does (ephemeral
// storage aside), so the figures include GTK and WebKit start-up and the helper processes.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/context.hpp"
#include "desktop/gtk/window.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono;

double epoch_ms() { return duration<double, std::milli>(system_clock::now().time_since_epoch()).count(); }

struct Memory {
  double pss_mib = 0;      // shared pages divided among the processes mapping them
  double private_mib = 0;  // pages no other process maps
};

// A process's memory and its parent's id (-1 when it is gone).
int read_proc(int pid, Memory& memory) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string line;
  int ppid = -1;
  while (std::getline(status, line)) {
    if (line.starts_with("PPid:")) ppid = std::atoi(line.c_str() + 5);
  }
  std::ifstream rollup(dir + "/smaps_rollup");
  while (std::getline(rollup, line)) {
    const double mib = std::strtod(line.c_str() + line.find(':') + 1, nullptr) / 1024.0;
    if (line.starts_with("Pss:")) memory.pss_mib += mib;
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) memory.private_mib += mib;
  }
  return ppid;
}

// The process and every descendant.
Memory tree_memory(int root) {
  std::vector<std::pair<int, int>> all;  // pid, ppid
  std::vector<Memory> memory;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      Memory m;
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      const int ppid = read_proc(pid, m);
      if (ppid < 0) continue;
      all.emplace_back(pid, ppid);
      memory.push_back(m);
    }
    closedir(proc);
  }
  std::vector<int> tree{root};
  Memory total;
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (std::size_t j = 0; j < all.size(); ++j) {
      if (all[j].first == tree[i]) {
        total.pss_mib += memory[j].pss_mib;
        total.private_mib += memory[j].private_mib;
      }
      if (all[j].second == tree[i]) tree.push_back(all[j].first);
    }
  }
  return total;
}

// Evaluates a number-valued expression in the page.
double page_number(WebKitWebView* view, const char* expression) {
  struct Result {
    double value = NAN;
    bool done = false;
  } result;
  webkit_web_view_evaluate_javascript(
      view, expression, -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* async, gpointer data) {
        auto* out = static_cast<Result*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr)) {
          out->value = jsc_value_to_double(value);
          g_object_unref(value);
        }
        out->done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.value;
}

void pump_for(milliseconds span) {
  const auto end = steady_clock::now() + span;
  while (steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(milliseconds(2));
  }
}

// One start: prints the stage times (ms after the parent started it) and the memory figures.
int run_once(double started_ms) {
  const double at_main = epoch_ms() - started_ms;
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const double at_gtk = epoch_ms() - started_ms;
  const moonwake::desktop::AppContext context = moonwake::desktop::generate_context();
  auto main = moonwake::desktop::gtk::create_main_window(context, {.open_externally = {}, .ephemeral_storage = true});
  const double at_window = epoch_ms() - started_ms;

  // The paint time the page itself records, on the wall clock shared with this process.
  double painted = NAN;
  for (const auto end = steady_clock::now() + seconds(20); std::isnan(painted) && steady_clock::now() < end;) {
    painted = page_number(
        main.view, "performance.timeOrigin + (performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN)");
    if (std::isnan(painted)) pump_for(milliseconds(10));
  }
  const double navigation = page_number(main.view, "performance.timeOrigin");
  pump_for(seconds(2));  // let the page settle before reading memory

  Memory self;
  read_proc(getpid(), self);
  const Memory tree = tree_memory(getpid());
  std::printf("%.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", at_main, at_gtk, at_window, navigation - started_ms,
              painted - started_ms, self.pss_mib, tree.pss_mib, tree.private_mib);
  return std::isnan(painted) ? 1 : 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 9 / 10)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--once") return run_once(std::atof(argv[2]));
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string exe = "/proc/" + std::to_string(getpid()) + "/exe";
  std::array<std::vector<double>, 8> figures;
  for (int i = 0; i <= runs; ++i) {
    const moonwake::test::Finished run = moonwake::test::run_to_end({exe, "--once", std::to_string(epoch_ms())}, 1);
    std::istringstream line(run.output);
    std::array<double, 8> row{};
    for (double& x : row) line >> x;
    if (run.status == -1 || !WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0 || !line) {
      std::fprintf(stderr, "run %d failed: %s\n", i, run.output.c_str());
      return 1;
    }
    if (i == 0) continue;  // the first run warms the disk cache
    for (std::size_t k = 0; k < row.size(); ++k) figures[k].push_back(row[k]);
  }
  std::printf("runs: %d (medians, ms after the start)\n", runs);
  std::printf("in main %.0f, GTK ready %.0f, window created %.0f, page navigation starts %.0f\n", median(figures[0]),
              median(figures[1]), median(figures[2]), median(figures[3]));
  std::printf("start to first paint: median %.0f ms, p90 %.0f ms\n", median(figures[4]), p90(figures[4]));
  std::printf("memory: program %.1f MiB PSS; with WebKit's processes %.1f MiB PSS, of it %.1f MiB private\n",
              median(figures[5]), median(figures[6]), median(figures[7]));
  return 0;
}

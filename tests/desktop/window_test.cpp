// The desktop window for real, under a (virtual) display: title and size, the page from the
// embedded table, the bridge, the link rule, and the owner sign-in against a running engine.
#include "desktop/gtk/window.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "auth/auth.hpp"
#include "desktop/context.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

// Last: Xlib's macros (Bool, None, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace moonwake::desktop {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the GTK loop until done() holds; false on time-out.
template <class Done>
bool pump_until(Done done, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  pump_until([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

class Window : public ::testing::Test {
 protected:
  AppContext context = generate_context();
  std::vector<std::string> opened;
  gtk::MainWindow main;

  // The page's storage stays in memory unless a scratch folder is set before opening.
  fs::path storage;
  // Downloads never go to the user's own folder.
  fs::path downloads = fs::temp_directory_path() / ("moonwake-downloads-" + std::to_string(::getpid()));

  void open() {
    main = gtk::create_main_window(context, {.open_externally = [this](const std::string& uri) { opened.push_back(uri); },
                                             .ephemeral_storage = storage.empty(),
                                             .storage_folder = storage.string(),
                                             .download_folder = downloads.string()});
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(main.view); })) << "the page did not load";
  }

  void TearDown() override {
    if (main.window != nullptr) gtk_widget_destroy(GTK_WIDGET(main.window));
    pump_for(50ms);
    if (!storage.empty()) fs::remove_all(storage);
    fs::remove_all(downloads);
  }

  // Runs the body of an async function in the page and answers its result as JSON
  // (a rejection as {"error": message}).
  nlohmann::json eval(const std::string& body) {
    struct Call {
      bool done = false;
      std::string json;
    } call;
    webkit_web_view_call_async_javascript_function(
        main.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* call = static_cast<Call*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            call->json = nlohmann::json{{"error", error->message}}.dump();
            g_error_free(error);
          } else {
            char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            call->json = text != nullptr ? text : "null";
            g_free(text);
            g_object_unref(value);
          }
          call->done = true;
        },
        &call);
    EXPECT_TRUE(pump_until([&] { return call.done; })) << body;
    return call.done ? nlohmann::json::parse(call.json) : nlohmann::json();
  }

  // Polls the page until the expression is true.
  bool page_until(const std::string& expression, std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval("return Boolean(" + expression + ");") == true) return true;
      pump_for(100ms);
    }
    return false;
  }

  std::string href() { return eval("return location.href;").get<std::string>(); }

  void screenshot(const std::string& name) {
    bool done = false;
    struct Shot {
      std::string path;
      bool* done;
    } shot{MOONWAKE_ARTIFACTS "/" + name + ".png", &done};
    fs::create_directories(MOONWAKE_ARTIFACTS);
    webkit_web_view_get_snapshot(
        main.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* shot = static_cast<Shot*>(data);
          if (cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            cairo_surface_write_to_png(surface, shot->path.c_str());
            cairo_surface_destroy(surface);
          }
          *shot->done = true;
        },
        &shot);
    pump_until([&] { return done; });
  }
};

TEST_F(Window, OpensWithItsTitleAndSize) {
  open();
  EXPECT_STREQ(gtk_window_get_title(main.window), "\xe2\x9c\xa8 Moonwake \xe2\x80\x94 Your edge, enchanted");
  EXPECT_STREQ(gtk_widget_get_name(GTK_WIDGET(main.window)), "main");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(GTK_WIDGET(main.view)) > 1; }));
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(main.view)), 1400);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(main.view)), 900);
  EXPECT_TRUE(gtk_window_get_resizable(main.window));
  EXPECT_TRUE(gtk_window_get_decorated(main.window));
  EXPECT_NE(gtk_window_get_icon(main.window), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main.window)));
}

TEST_F(Window, RendersTheEmbeddedInterface) {
  open();
  EXPECT_EQ(href(), "app://moonwake/");
  // Without an engine the owner launch ends with the fallback token and the first-run setup.
  ASSERT_TRUE(page_until("document.querySelector('#root')?.textContent.includes('Moonwake')"));
  EXPECT_EQ(eval("return document.title;"), "Moonwake");
  // The style sheet came from the table too: the theme's page background.
  EXPECT_EQ(eval("return getComputedStyle(document.body).backgroundColor;"), "rgb(3, 7, 18)");
  EXPECT_EQ(eval("return (0.5).toLocaleString(undefined, {style: 'percent'});"), "50%");
  screenshot("window-first-run");
}

TEST_F(Window, ScreenPathsLoadThePage) {
  open();
  webkit_web_view_load_uri(main.view, "app://moonwake/settings");
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(main.view); }));
  EXPECT_EQ(eval("return location.pathname;"), "/settings");
  EXPECT_TRUE(page_until("document.querySelector('#root')?.children.length > 0"));
}

TEST_F(Window, BridgeAnswersOurCommandsOnly) {
  open();
  EXPECT_EQ(eval("return Object.isFrozen(window.moonwakeBridge);"), true);
  EXPECT_EQ(eval("return await moonwakeBridge.invoke('get_ws_url');"), "ws://localhost:3847/ws");
  EXPECT_EQ(eval("return await moonwakeBridge.invoke('get_engine_url', {});"), "http://localhost:3847");
  const nlohmann::json unknown = eval("return await moonwakeBridge.invoke('GET_WS_URL');");
  ASSERT_TRUE(unknown.is_object()) << unknown;
  EXPECT_NE(unknown["error"].get<std::string>().find("unknown command"), std::string::npos) << unknown;
}

TEST_F(Window, LinksNeverTakeTheViewAway) {
  open();
  ASSERT_TRUE(page_until("document.body"));
  eval(R"(
    for (const [href, target] of [['https://kalshi.com/account/profile', '_blank'],
                                  ['https://example.com/same-window', ''],
                                  ['mailto:owner@example.com', '_blank'],
                                  ['tel:+15551234567', ''],
                                  ['file:///etc/hostname', '']]) {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.append(a);
      a.click();
    }
  )");
  pump_for(500ms);
  EXPECT_EQ(href(), "app://moonwake/");
  EXPECT_EQ(opened, (std::vector<std::string>{"https://kalshi.com/account/profile", "https://example.com/same-window",
                                              "mailto:owner@example.com", "tel:+15551234567"}));
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A page's download (the export is one, made from a blob) is saved into the download folder
// without asking, beside what is there, and the page is told the file's name.
TEST_F(Window, DownloadsAreSavedWithoutOverwritingAndNamedToThePage) {
  fs::create_directories(downloads);
  std::ofstream(downloads / "trades.csv") << "an earlier export";
  open();
  eval(R"(
    window.saved = [];
    addEventListener('moonwake-download', (e) => window.saved.push(e.detail));
    window.download = (text) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(new Blob([text], {type: 'text/csv'}));
      a.download = 'trades.csv';
      document.body.append(a);
      a.click();
      a.remove();
    };
  )");
  // One at a time, as clicks come: a second navigation in the same task would replace the first.
  eval(R"(download('created_at,ticker\r\n"a,b",Zürich\r\n');)");
  ASSERT_TRUE(page_until("window.saved.length === 1")) << eval("return window.saved;");
  eval(R"(download('second\r\n');)");
  ASSERT_TRUE(page_until("window.saved.length === 2")) << eval("return window.saved;");
  nlohmann::json saved = eval("return window.saved;");
  EXPECT_EQ(saved, nlohmann::json::parse(R"([{"file": "trades (1).csv", "folder": ")" + downloads.string() +
                                         R"(", "error": ""}, {"file": "trades (2).csv", "folder": ")" +
                                         downloads.string() + R"(", "error": ""}])"));
  EXPECT_EQ(file_text(downloads / "trades (1).csv"), "created_at,ticker\r\n\"a,b\",Zürich\r\n");
  EXPECT_EQ(file_text(downloads / "trades (2).csv"), "second\r\n");
  EXPECT_EQ(file_text(downloads / "trades.csv"), "an earlier export");
  EXPECT_EQ(href(), "app://moonwake/");
}

// A stand-in for the desktop's notification service, on the test's own session bus: it owns
// org.freedesktop.Notifications and records what it is asked to show. It answers from a thread of
// its own, since WebKit may wait for it on the main loop.
class NotificationService {
 public:
  struct Shown {
    std::string app_name, summary, body;
    guint32 id = 0;
  };

  NotificationService() : thread_([this] { serve(); }) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !status_.empty(); });
  }

  ~NotificationService() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }

  // "ready" once the name is ours; otherwise why it is not.
  std::string status() {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  std::vector<guint32> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  // What the service sends when the user clicks a notification.
  void activate(guint32 id) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  }

 private:
  static constexpr const char* introspection = R"(<node>
    <interface name="org.freedesktop.Notifications">
      <method name="Notify">
        <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
      </method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="GetServerInformation">
        <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/>
      </method>
      <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
      <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    </interface>
  </node>)";

  void report(std::string status) {
    std::lock_guard lock(mutex_);
    status_ = std::move(status);
    changed_.notify_all();
  }

  void serve() {
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    loop_ = g_main_loop_new(own, FALSE);
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      bus_ = g_dbus_connection_new_for_address_sync(
          address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    guint object = 0, name = 0;
    if (bus_ == nullptr) {
      report(std::string("no session bus (run under dbus-run-session): ") + error->message);
      g_error_free(error);
    } else {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
      static const GDBusInterfaceVTable vtable{&NotificationService::call, nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      name = g_bus_own_name_on_connection(
          bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
          [](GDBusConnection*, const gchar*, gpointer self) { static_cast<NotificationService*>(self)->report("ready"); },
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<NotificationService*>(self)->report("org.freedesktop.Notifications belongs to another process");
          },
          this, nullptr);
      g_main_loop_run(loop_);
      g_bus_unown_name(name);
      g_dbus_connection_unregister_object(bus_, object);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationService*>(data);
    const std::string_view name = method;
    if (name == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 1, "u", &replaces);
      g_variant_get_child(parameters, 2, "&s", &icon);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      std::lock_guard lock(self->mutex_);
      Shown shown{app, summary, body, replaces != 0 ? replaces : ++self->next_id_};
      self->shown_.push_back(shown);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      std::lock_guard lock(self->mutex_);
      self->closed_.push_back(id);
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
      const gchar* capabilities[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "moonwake-tests", "1", "1.2"));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string status_;
  std::vector<Shown> shown_;
  std::vector<guint32> closed_;
  guint32 next_id_ = 0;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

TEST_F(Window, PageNotificationsReachTheNotificationService) {
  NotificationService service;
  ASSERT_EQ(service.status(), "ready");
  // WebKit refuses notifications to an ephemeral session, so this window keeps its storage, as the
  // program's does, in a folder of its own.
  storage = fs::temp_directory_path() / ("moonwake-notify-" + std::to_string(::getpid()));
  open();

  // Our own origin is allowed before it asks, and asking again changes nothing.
  EXPECT_EQ(eval("return Notification.permission;"), "granted");
  EXPECT_EQ(eval("return await Notification.requestPermission();"), "granted");

  eval(R"(
    window.clicked = 0;
    const n = window.shown = new Notification('New signal: KXHIGHNY-26DEC15-B45', {body: 'YES · 12.0% edge · weather'});
    n.onclick = () => window.clicked++;
  )");
  ASSERT_TRUE(pump_until([&] { return !service.shown().empty(); })) << "no notification reached the service";
  const auto shown = service.shown().front();
  EXPECT_EQ(shown.app_name, "Moonwake");
  EXPECT_EQ(shown.summary, "New signal: KXHIGHNY-26DEC15-B45");
  EXPECT_EQ(shown.body, "YES · 12.0% edge · weather");

  // Activating it reaches the page, which then decides where to go.
  service.activate(shown.id);
  EXPECT_TRUE(page_until("window.clicked === 1"));
  EXPECT_EQ(service.shown().size(), 1u);

  // The page taking its notification back (as a burst of signals does) withdraws it there too.
  eval("window.shown.close();");
  EXPECT_TRUE(pump_until([&] { return !service.closed().empty(); }));
  EXPECT_EQ(service.closed(), std::vector<guint32>{shown.id});

  // Every other permission stays refused.
  EXPECT_EQ(eval("return await new Promise(answer => navigator.geolocation.getCurrentPosition("
                 "() => answer('allowed'), error => answer(error.code === error.PERMISSION_DENIED ? 'denied' : "
                 "error.message)));"),
            "denied");
}

// The program itself, started as a user starts it: a scratch home for its storage, its
// configuration and anything it starts, and `cwd` as its working directory.
pid_t start_program(const fs::path& home, const fs::path& cwd) {
  fs::create_directories(home);
  const std::vector<std::string> own{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_CACHE_HOME=" + (home / "cache").string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string()};
  std::vector<char*> env;
  for (const auto& e : own) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(own.begin(), own.end(), [&](const std::string& o) {
          return entry.starts_with(o.substr(0, o.find('=') + 1));
        })) {
      env.push_back(*e);
    }
  }
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const char* argv[] = {MOONWAKE_DESKTOP_BIN, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, MOONWAKE_DESKTOP_BIN, &actions, nullptr, const_cast<char**>(argv), env.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// Ends whatever the program started detached in `cwd`: an engine (or its launcher before it
// becomes one), found by working directory and program; it is not the test's child.
// Removes a scratch folder that the window's web processes, which outlive a killed program for a
// moment, may still be writing into.
void remove_scratch(const fs::path& folder) {
  std::error_code ec;
  for (int attempt = 0; attempt < 50; ++attempt) {
    fs::remove_all(folder, ec);
    if (!ec) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "cannot remove " << folder << ": " << ec.message();
}

void end_started_in(const fs::path& cwd) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(cwd, ec);
  const fs::path engine = fs::weakly_canonical(MOONWAKE_ENGINE_BIN, ec);
  const fs::path desktop = fs::weakly_canonical(MOONWAKE_DESKTOP_BIN, ec);
  std::vector<pid_t> ended;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (pid == ::getpid() || fs::read_symlink(entry.path() / "cwd", ec) != folder || ec) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || (exe != engine && exe != desktop)) continue;
    ::kill(pid, SIGKILL);
    ended.push_back(pid);
  }
  // Gone, or a zombie whose port is closed, before the next test wants the port.
  for (pid_t pid : ended) {
    for (auto stop = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < stop;) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line) || line.find(") Z") != std::string::npos) break;
      std::this_thread::sleep_for(20ms);
    }
  }
}

bool engine_answers() {
  try {
    return test::request(3847, "GET", "/health").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// The program itself, started as a user starts it: its window, and its end when that closes.
class Program : public ::testing::Test {
 protected:
  Display* display = XOpenDisplay(nullptr);
  pid_t pid = 0;
  // Storage, configuration and working directory: never the user's own.
  fs::path home = fs::temp_directory_path() / ("moonwake-program-" + std::to_string(::getpid()));

  void TearDown() override {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    // With no engine answering the program starts one; it is not left behind.
    end_started_in(home);
    remove_scratch(home);
    if (display != nullptr) XCloseDisplay(display);
  }

  ::Window wait_for_window(const std::string& title) {
    ::Window window = 0;
    const auto end = std::chrono::steady_clock::now() + 15s;
    while ((window = find_window(title)) == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(50ms);
    }
    return window;
  }

  int windows_titled(const std::string& title) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    int found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) found += title_of(children[i]) == title ? 1 : 0;
      if (children != nullptr) XFree(children);
    }
    return found;
  }

  // Waits up to the limit for the process to end; its waitpid status, or -1.
  static int wait_end(pid_t process, std::chrono::seconds limit) {
    int status = -1;
    for (auto stop = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < stop;) {
      if (::waitpid(process, &status, WNOHANG) == process) return status;
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  static constexpr const char* window_title = "\xe2\x9c\xa8 Moonwake \xe2\x80\x94 Your edge, enchanted";

  std::string title_of(::Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
      title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) XFree(data);
    return title;
  }

  // A top-level window with that title, or 0.
  ::Window find_window(const std::string& title) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        if (title_of(children[i]) == title) found = children[i];
      }
      if (children != nullptr) XFree(children);
    }
    return found;
  }
};

TEST_F(Program, OpensItsWindowAndEndsWhenItCloses) {
  ASSERT_NE(display, nullptr);
  pid = start_program(home, home);
  ASSERT_GT(pid, 0);
  const ::Window window = wait_for_window(window_title);
  ASSERT_NE(window, 0u) << "no window titled " << window_title;
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  EXPECT_EQ(attributes.width, 1400);
  EXPECT_EQ(attributes.height, 900);
  // The installed desktop entry's StartupWMClass: a menu launch is tied to this window by it.
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display, window, &hint), 0);
  EXPECT_STREQ(hint.res_name, "com.moonwake.desktop");
  EXPECT_STREQ(hint.res_class, "com.moonwake.desktop");
  XFree(hint.res_name);
  XFree(hint.res_class);

  // What a window manager sends when the user closes the window.
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = window;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &close);
  XFlush(display);
  const int status = wait_end(pid, 10s);
  if (status != -1) pid = 0;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(home / "data" / "com.moonwake.desktop")) << "the page's storage is kept in the user's data folder";
}

// One window per session: a second start hands over to the first and ends at once.
TEST_F(Program, ASecondStartLeavesTheFirstWindowAlone) {
  ASSERT_NE(display, nullptr);
  pid = start_program(home, home);
  ASSERT_GT(pid, 0);
  ASSERT_NE(wait_for_window(window_title), 0u) << "no window titled " << window_title;

  const pid_t second = start_program(home, home);
  ASSERT_GT(second, 0);
  const int status = wait_end(second, 10s);
  if (status == -1) {
    ::kill(second, SIGKILL);
    ::waitpid(second, nullptr, 0);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the second start did not end: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(windows_titled(window_title), 1);
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), 0) << "the first window's program ended";
}

TEST(ProgramWithoutDisplay, StopsWithAMessage) {
  const test::Finished run = test::run_to_end({MOONWAKE_DESKTOP_BIN}, 2, {"PATH=/usr/bin:/bin"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 101);
  EXPECT_NE(run.output.find("running the application failed: cannot open the display"), std::string::npos)
      << run.output;
}

// With an engine running on the same config.toml, the interface signs in as owner by itself.
class WindowWithEngine : public Window {
 protected:
  fs::path dir = fs::temp_directory_path() / ("moonwake-window-" + std::to_string(::getpid()));
  fs::path previous = fs::current_path();
  pid_t engine = 0;
  std::string secret = "window-test-secret-" + std::to_string(::getpid());

  void SetUp() override {
    ASSERT_FALSE(engine_answers()) << "port 3847 is taken: stop the running engine";
    fs::create_directories(dir);
    std::ofstream(dir / "config.toml") << "jwt_secret = \"" << secret << "\"\ndatabase = \"moonwake.db\"\nport = 3847\n";
    fs::current_path(dir);
    const char* argv[] = {MOONWAKE_ENGINE_BIN, "--config", "config.toml", "--demo", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "engine.log", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ASSERT_EQ(posix_spawn(&engine, MOONWAKE_ENGINE_BIN, &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!engine_answers()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the engine did not start; port 3847 may be taken";
      std::this_thread::sleep_for(50ms);
    }
  }

  void TearDown() override {
    Window::TearDown();
    if (engine > 0) {
      ::kill(engine, SIGTERM);
      ::waitpid(engine, nullptr, 0);
    }
    fs::current_path(previous);
    fs::remove_all(dir);
  }
};

TEST_F(WindowWithEngine, SignsInAsOwnerAndReachesTheMainLayout) {
  open();
  // The automatic owner launch stores a token the engine's secret signed; a new store goes on to
  // the first-run setup.
  ASSERT_TRUE(page_until("document.body.textContent.includes('Get Started')")) << eval("return document.body.textContent;");
  const std::string token = eval("return localStorage.getItem('auth_token');").get<std::string>();
  auto claims = auth::validate_token(token, secret);
  ASSERT_TRUE(claims) << token;
  EXPECT_EQ(claims->email, auth::owner_email);

  // The engine admits the page's origin for REST calls and the live socket.
  EXPECT_EQ(eval("const r = await fetch('http://localhost:3847/api/v1/config', "
                 "{headers: {Authorization: 'Bearer ' + localStorage.getItem('auth_token')}}); "
                 "return (await r.json()).ok;"),
            true);
  eval("localStorage.setItem('setup_complete', 'true'); location.reload();");
  pump_for(200ms);
  ASSERT_TRUE(page_until("document.querySelector('[data-testid=engine-indicator]')?.textContent.includes('Connected')"))
      << eval("return document.body.textContent;");
  EXPECT_TRUE(page_until("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Sign Out')"));
  screenshot("window-main-layout");
}

// Every screen of the main layout shows the demo store in the window's own web engine.
TEST_F(WindowWithEngine, EveryScreenShowsTheDemoStore) {
  open();
  ASSERT_TRUE(page_until("document.body.textContent.includes('Get Started')"));
  eval("localStorage.setItem('setup_complete', 'true'); localStorage.setItem('tour_complete', 'true'); location.reload();");
  pump_for(200ms);
  ASSERT_TRUE(page_until("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Sign Out')"));

  struct Screen {
    const char* path;
    const char* shows;  // an expression that holds once the screen's data is in the page
  };
  const Screen screens[] = {
      {"/", "document.querySelector('main').textContent.includes('Open Positions') && "
            "[...document.querySelectorAll('canvas')].length === 2 && "
            "[...document.querySelectorAll('canvas')].every(c => { const d = c.getContext('2d')"
            ".getImageData(0, 0, c.width, c.height).data; return d.some((v, i) => i % 4 === 3 && v > 0); })"},
      {"/signals", "document.querySelector('main').textContent.includes('Pending Approval (')"},
      {"/trades", "/Showing 1–25 of \\d+/.test(document.querySelector('main').textContent)"},
      {"/markets", "document.querySelector('main').textContent.includes('markets tracked')"},
      {"/weather", "document.querySelector('main').textContent.includes('Decision Pipeline')"},
      {"/mlb", "document.querySelector('main [aria-expanded]') !== null"},
      {"/settings", "document.querySelector('main').textContent.includes('Risk Management')"},
  };
  for (const auto& screen : screens) {
    // As the sidebar opens a screen: a new history entry, no reload.
    eval(std::string("history.pushState(null, '', '") + screen.path + "'); dispatchEvent(new PopStateEvent('popstate'));");
    EXPECT_TRUE(page_until(screen.shows)) << screen.path << ": " << eval("return document.querySelector('main').textContent;");
    screenshot(std::string("window-screen") + (screen.path[1] ? std::string("-") + (screen.path + 1) : "-dashboard"));
  }
}

// "Export CSV" in the window: the whole list lands in the download folder, and a toast names it.
TEST_F(WindowWithEngine, ExportCsvSavesTheTradesIntoTheDownloadFolder) {
  open();
  ASSERT_TRUE(page_until("document.body.textContent.includes('Get Started')"));
  eval("localStorage.setItem('setup_complete', 'true'); localStorage.setItem('tour_complete', 'true'); location.reload();");
  pump_for(200ms);
  ASSERT_TRUE(page_until("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Sign Out')"));
  eval("history.pushState(null, '', '/trades'); dispatchEvent(new PopStateEvent('popstate'));");
  ASSERT_TRUE(page_until("/Showing 1–25 of \\d+/.test(document.querySelector('main').textContent)"));
  eval("[...document.querySelectorAll('button')].find(b => b.textContent.trim() === 'Export CSV').click();");

  // A toast names the file.
  const std::string notice = "Saved trades.csvin " + downloads.string();
  EXPECT_TRUE(page_until("[...document.querySelectorAll('[data-tone=green]')].some(t => t.textContent === " +
                         nlohmann::json(notice).dump() + ")"))
      << eval("return document.body.textContent;");
  const std::string csv = file_text(downloads / "trades.csv");
  EXPECT_TRUE(csv.starts_with("created_at,ticker,category,side,count,price,cost,pnl,status,settled_at\r\n")) << csv.substr(0, 200);
  EXPECT_TRUE(csv.ends_with("\r\n"));
  const long lines = std::count(csv.begin(), csv.end(), '\n');
  EXPECT_GT(lines, 26) << "more than the page on show";
  screenshot("window-trades-exported");
}

// Left open on the main layout, the window announces the demo's next signal through the desktop's
// notification service, with nothing switched on by hand; activating it opens the Signals screen.
TEST_F(WindowWithEngine, ANewDemoSignalAnnouncesItself) {
  NotificationService service;
  ASSERT_EQ(service.status(), "ready");
  storage = dir / "storage";
  open();
  ASSERT_TRUE(page_until("document.body.textContent.includes('Get Started')"));
  eval("localStorage.setItem('setup_complete', 'true'); localStorage.setItem('tour_complete', 'true'); location.reload();");
  pump_for(200ms);
  ASSERT_TRUE(page_until("[...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Sign Out')"));

  const auto announced = [&] {
    for (const auto& shown : service.shown()) {
      if (shown.summary.starts_with("New signal: ")) return std::optional(shown);
    }
    return std::optional<NotificationService::Shown>();
  };
  ASSERT_TRUE(pump_until([&] { return announced().has_value(); }, 40s)) << "no signal was announced";
  const auto shown = *announced();
  EXPECT_EQ(shown.app_name, "Moonwake");
  EXPECT_TRUE(std::regex_match(shown.body, std::regex("(YES|NO) · \\d+\\.\\d% edge · [a-z]+"))) << shown.body;
  service.activate(shown.id);
  EXPECT_TRUE(page_until("location.pathname === '/signals'"));
}

// Started with no engine answering, the program starts the one installed beside it on the
// configuration it uses, and leaves it running when it ends; the window's sign-in works with it.
class WindowStartingTheEngine : public Window {
 protected:
  fs::path dir = fs::temp_directory_path() / ("moonwake-start-" + std::to_string(::getpid()));
  fs::path previous = fs::current_path();
  pid_t program = 0;
  std::string secret = "start-test-secret-" + std::to_string(::getpid());

  // Starts the program in `dir`, with a home folder of its own, and waits for the engine it starts.
  void start_and_await_engine() {
    program = start_program(dir / "home", dir);
    ASSERT_GT(program, 0);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!engine_answers()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "no engine was started";
      std::this_thread::sleep_for(50ms);
    }
  }

  void TearDown() override {
    Window::TearDown();
    if (program > 0 && ::waitpid(program, nullptr, WNOHANG) == 0) {
      ::kill(program, SIGKILL);
      ::waitpid(program, nullptr, 0);
    }
    end_started_in(dir);
    fs::current_path(previous);
    remove_scratch(dir);
  }
};

TEST_F(WindowStartingTheEngine, WhenNoneAnswersTheProgramStartsOneThatOutlivesIt) {
  ASSERT_FALSE(engine_answers()) << "port 3847 is taken: stop the running engine";
  fs::create_directories(dir);
  std::ofstream(dir / "config.toml") << "jwt_secret = \"" << secret << "\"\ndatabase = \"moonwake.db\"\nport = 3847\n";
  ASSERT_NO_FATAL_FAILURE(start_and_await_engine());
  // It runs on the working directory's file, not one of its own in the user's folder.
  EXPECT_TRUE(fs::exists(dir / "moonwake.db"));
  EXPECT_FALSE(fs::exists(dir / "home" / "config" / "moonwake" / "config.toml"));

  // The window's owner sign-in is signed with that file's secret and accepted by that engine.
  fs::current_path(dir);
  open();
  ASSERT_TRUE(page_until("document.body.textContent.includes('Get Started')")) << eval("return document.body.textContent;");
  const std::string token = eval("return localStorage.getItem('auth_token');").get<std::string>();
  ASSERT_TRUE(auth::validate_token(token, secret)) << token;
  EXPECT_EQ(eval("const r = await fetch('http://localhost:3847/api/v1/config', "
                 "{headers: {Authorization: 'Bearer ' + localStorage.getItem('auth_token')}}); "
                 "return (await r.json()).ok;"),
            true);

  // The engine is not the program's to stop.
  ::kill(program, SIGTERM);
  ::waitpid(program, nullptr, 0);
  program = 0;
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(engine_answers()) << "the engine ended with the program";
}

// A first start from the menu: no configuration anywhere. The engine the program starts writes the
// user's configuration with a fresh secret, and the window's sign-in is signed with that secret.
TEST_F(WindowStartingTheEngine, OnAFirstStartTheOwnerSignsInWithTheNewConfiguration) {
  ASSERT_FALSE(engine_answers()) << "port 3847 is taken: stop the running engine";
  fs::create_directories(dir);
  ASSERT_NO_FATAL_FAILURE(start_and_await_engine());
  const fs::path config = dir / "home" / "config" / "moonwake" / "config.toml";
  ASSERT_TRUE(fs::exists(config));
  EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(dir / "home" / "data" / "moonwake" / "moonwake.db"));
  EXPECT_FALSE(fs::exists(dir / "config.toml"));
  const std::string text = file_text(config);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(text, found, std::regex("jwt_secret = \"([0-9a-f]{64})\""))) << text;
  const std::string written_secret = found[1];

  // This process's own view reads the configuration by the same rule, from the same folders.
  const char* before = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", (dir / "home" / "config").c_str(), 1);
  fs::current_path(dir);
  open();
  const bool shown = page_until("document.body.textContent.includes('Get Started')");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  ASSERT_TRUE(shown) << eval("return document.body.textContent;");
  const std::string token = eval("return localStorage.getItem('auth_token');").get<std::string>();
  EXPECT_TRUE(auth::validate_token(token, written_secret)) << token;
}

}  // namespace
}  // namespace moonwake::desktop

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run these tests under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}

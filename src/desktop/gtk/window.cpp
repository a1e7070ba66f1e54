#include "desktop/gtk/window.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "desktop/application.hpp"
#include "desktop/commands.hpp"
#include "desktop/engine_start.hpp"
#include "desktop/gtk/downloads.hpp"
#include "desktop/gtk/notifications.hpp"
#include "desktop/navigation.hpp"

namespace moonwake::desktop::gtk {
namespace {

// What the window's link rule needs; freed with the window.
struct WindowState {
  WindowOptions options;
};

// Hands the address to the system's default handler without waiting for it.
void open_with_system(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          g_warning("cannot open %s: %s", static_cast<char*>(data), error->message);
          g_error_free(error);
        }
        g_free(data);
      },
      g_strdup(uri.c_str()));
}

// Serves app://moonwake/<path> from the asset table; the page for every path it does not hold.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* context = static_cast<const AppContext*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const bool ours = uri != nullptr && g_strcmp0(g_uri_get_host(uri), std::string(page_host).c_str()) == 0;
  if (uri != nullptr) g_uri_unref(uri);
  const Asset* asset = ours ? context->assets.lookup(webkit_uri_scheme_request_get_path(request)) : nullptr;
  std::string bytes = asset != nullptr ? AssetTable::decompress(*asset) : std::string();
  if (asset == nullptr || (bytes.empty() && asset->served_size != 0)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the interface");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, std::string(asset->media_type).c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// A command call from the page: runs off the main thread and answers once.
struct CommandCall {
  std::string name;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  std::optional<CommandReply> result;
};

void command_thread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* call = static_cast<CommandCall*>(data);
  call->result = run_command(call->name);
  g_task_return_boolean(task, TRUE);
}

void command_done(GObject*, GAsyncResult*, gpointer data) {
  auto* call = static_cast<CommandCall*>(data);
  if (!call->result) {
    std::string text = "unknown command: " + call->name;
    webkit_script_message_reply_return_error_message(call->reply, text.c_str());
  } else if (!call->result->ok) {
    webkit_script_message_reply_return_error_message(call->reply, call->result->text.c_str());
  } else {
    JSCValue* value = jsc_value_new_from_json(call->js, call->result->text.c_str());
    webkit_script_message_reply_return_value(call->reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(call->reply);
  g_object_unref(call->js);
  delete call;
}

// The bridge answers our own page only: a message from any other document is refused.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_page_address(uri)) {
    webkit_script_message_reply_return_error_message(reply, "the bridge answers the Moonwake interface only");
    return TRUE;
  }
  JSCValue* name = jsc_value_is_object(message) ? jsc_value_object_get_property(message, "name") : nullptr;
  if (name == nullptr || !jsc_value_is_string(name)) {
    if (name != nullptr) g_object_unref(name);
    webkit_script_message_reply_return_error_message(reply, "a command needs a name");
    return TRUE;
  }
  char* text = jsc_value_to_string(name);
  g_object_unref(name);
  auto* call = new CommandCall{text, webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), std::nullopt};
  g_free(text);
  GTask* task = g_task_new(nullptr, nullptr, command_done, call);
  g_task_set_task_data(task, call, nullptr);
  g_task_run_in_thread(task, command_thread);
  g_object_unref(task);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* request =
      webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
  const std::string uri = webkit_uri_request_get_uri(request);
  switch (classify_navigation(uri)) {
    case Navigation::stay:
      // A new window of our own page is not opened: there is one window.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    case Navigation::open_externally:
      static_cast<WindowState*>(data)->options.open_externally(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case Navigation::save:
      webkit_policy_decision_download(decision);
      return TRUE;
  }
  return FALSE;
}

// Our page may show notifications and no other document may; every other kind of request is left
// to WebKit's own rule, as before.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && is_page_address(uri)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Granted before the page asks, so that the interface finds notifications allowed from its start;
// asked again for every web process the context starts.
void allow_page_notifications(WebKitWebContext* web, gpointer = nullptr) {
  const std::string root = std::string(page_origin) + "/";
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(root.c_str());
  GList* allowed = g_list_append(nullptr, origin);
  webkit_web_context_initialize_notification_permissions(web, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(origin);
}

// An ephemeral session is refused notifications by WebKit itself, whatever the permissions say.
WebKitWebsiteDataManager* data_manager(const AppContext& context, const WindowOptions& options) {
  if (options.ephemeral_storage) return webkit_website_data_manager_new_ephemeral();
  const std::string id(context.identity.identifier);
  const bool own = !options.storage_folder.empty();
  char* data_dir = own ? g_build_filename(options.storage_folder.c_str(), "data", nullptr)
                       : g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  char* cache_dir = own ? g_build_filename(options.storage_folder.c_str(), "cache", nullptr)
                        : g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                           data_dir, "base-cache-directory", cache_dir, nullptr));
  g_free(data_dir);
  g_free(cache_dir);
  return manager;
}

// Under a C or POSIX locale the page would get no language, and Intl would refuse to format.
void set_languages(WebKitWebContext* web) {
  const gchar* const* names = g_get_language_names();
  if (names[0] == nullptr || g_strcmp0(names[0], "C") == 0 || g_strcmp0(names[0], "POSIX") == 0) {
    const gchar* languages[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(web, languages);
  }
}

void set_icon(GtkWindow* window, const AppContext& context) {
  const Asset* asset = context.assets.find(context.icon_path);
  if (asset == nullptr) return;
  std::string png = AssetTable::decompress(*asset);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    gtk_window_set_icon(window, gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

MainWindow create_main_window(const AppContext& context, WindowOptions options) {
  auto* state = new WindowState{std::move(options)};
  if (!state->options.open_externally) state->options.open_externally = open_with_system;

  WebKitWebsiteDataManager* manager = data_manager(context, state->options);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  set_languages(web);
  allow_page_notifications(web);
  g_signal_connect(web, "initialize-notification-permissions", G_CALLBACK(allow_page_notifications), nullptr);
  // The web context may outlive the window a little; the app context outlives both.
  webkit_web_context_register_uri_scheme(web, std::string(page_scheme).c_str(), serve_asset,
                                         const_cast<AppContext*>(&context), nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                        std::string(page_scheme).c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string handler(bridge_handler_name);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  const std::string allowed = std::string(page_origin) + "/*";
  const gchar* allow_list[] = {allowed.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // Flat panels and text need no GPU compositing; drawing in software keeps the GL drivers out of
  // the page's process (about 100 MB less memory and a faster start).
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  const std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), view);
  g_object_unref(web);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  save_downloads(view, state->options.download_folder);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window), std::string(context.window.label).c_str());
  gtk_window_set_title(window, std::string(context.window.title).c_str());
  gtk_window_set_default_size(window, context.window.width, context.window.height);
  gtk_window_set_resizable(window, context.window.resizable);
  gtk_window_set_decorated(window, context.window.decorations);
  set_icon(window, context);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  forward_notifications(window, view, std::string(context.identity.product_name));
  g_object_set_data_full(G_OBJECT(window), "moonwake-state", state,
                         [](gpointer p) { delete static_cast<WindowState*>(p); });

  // The root address: the page is served for it, and the interface's router reads it as "/".
  const std::string start = std::string(page_origin) + "/";
  webkit_web_view_load_uri(view, start.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return {window, view};
}

}  // namespace moonwake::desktop::gtk

namespace moonwake::desktop {

namespace {

// The first start in a session owns the window; a later one only asks it to show itself.
void on_activate(GtkApplication* app, gpointer data) {
  if (GtkWindow* open = gtk_application_get_active_window(app)) {
    gtk_window_present(open);
    return;
  }
  ensure_engine_running();
  gtk::MainWindow main = gtk::create_main_window(*static_cast<const AppContext*>(data));
  // The application holds itself while the window is open, and ends when it closes.
  gtk_application_add_window(app, main.window);
}

}  // namespace

void run_application(const AppContext& context) {
  g_set_prgname(std::string(context.identity.identifier).c_str());
  g_set_application_name(std::string(context.identity.product_name).c_str());
  if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
  // Both halves of WM_CLASS are the id (start-up capitalises the class), so the desktop entry's
  // StartupWMClass matches whichever half a desktop compares.
  gdk_set_program_class(std::string(context.identity.identifier).c_str());
  // Unique on the session bus under the application id; without a bus every start is its own.
  GtkApplication* app =
      gtk_application_new(std::string(context.identity.identifier).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), const_cast<AppContext*>(&context));
  // No arguments are handed over: the program takes no options, GApplication's own included.
  const int status = g_application_run(G_APPLICATION(app), 0, nullptr);
  g_object_unref(app);
  if (status != 0) throw std::runtime_error("the application could not start");
}

}  // namespace moonwake::desktop

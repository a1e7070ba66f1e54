/*
 * Turns a notification raised by the page into one on the desktop and links the two until either
 * is closed. The desktop one keeps the page's alive, so that a click can be passed back to it.
 * Window pointers are held weakly, in heap slots that become null when the window goes, because a
 * shown notification can outlast it.
 */
#include "desktop/gtk/notifications.hpp"

// libnotify rather than WebKit's own forwarding, which names the sender by its process name: it
// needs only the session bus.
#include <libnotify/notify.h>

namespace moonwake::desktop::gtk {
namespace {

struct Forwarding {
  GtkWindow* window;  // weak: cleared when the window goes
  std::string app_name;
};

// The service holds one reference to a shown notification until it is gone, whichever side
// ends it first.
void let_go(NotifyNotification* system) {
  // Closing from the page and the "closed" signal can both lead here; the mark lets only the first
  // drop the reference.
  if (g_object_get_data(G_OBJECT(system), "moonwake-gone") != nullptr) return;
  g_object_set_data(G_OBJECT(system), "moonwake-gone", GINT_TO_POINTER(1));
  g_object_unref(system);
}

void on_activated(NotifyNotification* system, char*, gpointer data) {
  auto* window = static_cast<GtkWindow**>(data);
  if (*window != nullptr) gtk_window_present(*window);
  auto* page = static_cast<WebKitNotification*>(g_object_get_data(G_OBJECT(system), "moonwake-page"));
  if (page != nullptr) webkit_notification_clicked(page);
}

void on_page_closed(WebKitNotification*, gpointer data) {
  auto* system = NOTIFY_NOTIFICATION(data);
  notify_notification_close(system, nullptr);
  let_go(system);
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* page, gpointer data) {
  auto* forwarding = static_cast<Forwarding*>(data);
  // If libnotify cannot start, this notification is dropped, and the next one tries again.
  if (!notify_is_initted() && !notify_init(forwarding->app_name.c_str())) return TRUE;
  NotifyNotification* system =
      notify_notification_new(webkit_notification_get_title(page), webkit_notification_get_body(page), nullptr);
  notify_notification_set_app_name(system, forwarding->app_name.c_str());
  g_object_set_data_full(G_OBJECT(system), "moonwake-page", g_object_ref(page), g_object_unref);
  // The window pointer is shared with the action, which may outlive the window.
  auto* window = g_new(GtkWindow*, 1);
  *window = forwarding->window;
  // GObject writes null through this address, so the slot must stay put and be unregistered before
  // it is freed.
  if (*window != nullptr) g_object_add_weak_pointer(G_OBJECT(*window), reinterpret_cast<gpointer*>(window));
  notify_notification_add_action(system, "default", "Open", on_activated, window, [](gpointer p) {
    auto* window = static_cast<GtkWindow**>(p);
    if (*window != nullptr) g_object_remove_weak_pointer(G_OBJECT(*window), reinterpret_cast<gpointer*>(window));
    g_free(window);
  });
  GError* error = nullptr;
  // Neither "closed" handler is connected yet, so on failure the one reference is dropped here,
  // and that also releases the page's notification and the window slot.
  if (!notify_notification_show(system, &error)) {
    g_warning("cannot show a notification: %s", error->message);
    g_error_free(error);
    g_object_unref(system);
    return TRUE;
  }
  // This connection holds no reference to the desktop notification, which avoids a cycle with the
  // one it holds on the page's.
  g_signal_connect_object(page, "closed", G_CALLBACK(on_page_closed), system, G_CONNECT_DEFAULT);
  g_signal_connect(system, "closed", G_CALLBACK(+[](NotifyNotification* system, gpointer) { let_go(system); }), nullptr);
  return TRUE;
}

}  // namespace

void forward_notifications(GtkWindow* window, WebKitWebView* view, const std::string& app_name) {
  // Owned by the signal connection, whose destroy function frees it when the handler goes, at the
  // latest with the view.
  auto* forwarding = new Forwarding{window, app_name};
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&forwarding->window));
  g_signal_connect_data(
      view, "show-notification", G_CALLBACK(on_show_notification), forwarding,
      [](gpointer data, GClosure*) {
        auto* forwarding = static_cast<Forwarding*>(data);
        if (forwarding->window != nullptr) {
          g_object_remove_weak_pointer(G_OBJECT(forwarding->window), reinterpret_cast<gpointer*>(&forwarding->window));
        }
        delete forwarding;
      },
      G_CONNECT_DEFAULT);
}

}  // namespace moonwake::desktop::gtk

/*
 * Carries a download that the view starts from its first signal to an event in the page. The
 * context's start signal attaches three handlers to the download: one claims a file and sets the
 * destination, one records why it failed, and the last tidies up and reports the outcome. What
 * they share travels as strings attached to the download itself, while the chosen folder is
 * attached to the view.
 */
#include "desktop/gtk/downloads.hpp"

#include <filesystem>

#include "desktop/downloads.hpp"
#include "desktop/navigation.hpp"

namespace moonwake::desktop::gtk {
namespace {

constexpr const char* folder_key = "moonwake-download-folder";
constexpr const char* path_key = "moonwake-download-path";
constexpr const char* error_key = "moonwake-download-error";

std::string download_folder(WebKitWebView* view) {
  const auto* chosen = static_cast<const std::string*>(g_object_get_data(G_OBJECT(view), folder_key));
  if (chosen != nullptr && !chosen->empty()) return *chosen;
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  return special != nullptr ? special : g_get_home_dir();
}

// The download owns the copy: setting a key again frees the former string.
void set_text(WebKitDownload* download, const char* key, const std::string& text) {
  g_object_set_data_full(G_OBJECT(download), key, new std::string(text),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
}

std::string get_text(WebKitDownload* download, const char* key) {
  const auto* text = static_cast<const std::string*>(g_object_get_data(G_OBJECT(download), key));
  return text != nullptr ? *text : std::string();
}

// The values reach the script as arguments, never as script text.
void tell_page(WebKitWebView* view, const std::string& file, const std::string& folder, const std::string& error) {
  const char* uri = webkit_web_view_get_uri(view);
  // Checked when the download ends, since the view may have moved to another document meanwhile.
  if (uri == nullptr || !is_page_address(uri)) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "file", g_variant_new_string(file.c_str()));
  g_variant_builder_add(&args, "{sv}", "folder", g_variant_new_string(folder.c_str()));
  g_variant_builder_add(&args, "{sv}", "error", g_variant_new_string(error.c_str()));
  const std::string body = std::string("window.dispatchEvent(new CustomEvent('") + download_event +
                           "', {detail: {file, folder, error}}));";
  // The dictionary's keys become the function's parameters, so the body can name file, folder and
  // error directly. The call takes over the floating dictionary.
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, g_variant_builder_end(&args), nullptr,
                                                  nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer view) {
  auto claimed = claim_file(download_folder(WEBKIT_WEB_VIEW(view)), suggested != nullptr ? suggested : "");
  if (!claimed) {
    // Stored before the cancel, because on_failed keeps a reason it finds; otherwise the page
    // would get the cancellation's own message.
    set_text(download, error_key, claimed.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  set_text(download, path_key, claimed->string());
  char* uri = g_filename_to_uri(claimed->c_str(), nullptr, nullptr);
  // The empty file claimed the name; the download replaces it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (get_text(download, error_key).empty()) set_text(download, error_key, error->message);
}

// Emitted after "failed" too.
void on_finished(WebKitDownload* download, gpointer view) {
  const std::filesystem::path path = get_text(download, path_key);
  const std::string error = get_text(download, error_key);
  if (!error.empty() && !path.empty()) {
    // Only the claiming file is removed, never bytes that were written.
    std::error_code ignored;
    // A file of 0 bytes goes, one of 10 stays. When the size cannot be read, file_size gives its
    // largest value, not 0, so nothing is removed.
    if (std::filesystem::file_size(path, ignored) == 0) std::filesystem::remove(path, ignored);
  }
  // /home/u/Downloads/a.txt is sent as file "a.txt" and folder "/home/u/Downloads"; after a failed
  // claim both are empty.
  tell_page(WEBKIT_WEB_VIEW(view), path.filename().string(), path.parent_path().string(), error);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
  // The signal belongs to the context, which several views can share.
  if (webkit_download_get_web_view(download) != view) return;
  g_signal_connect_object(download, "decide-destination", G_CALLBACK(on_decide_destination), view, GConnectFlags(0));
  g_signal_connect_object(download, "failed", G_CALLBACK(on_failed), view, GConnectFlags(0));
  g_signal_connect_object(download, "finished", G_CALLBACK(on_finished), view, GConnectFlags(0));
}

}  // namespace

void save_downloads(WebKitWebView* view, const std::string& folder) {
  g_object_set_data_full(G_OBJECT(view), folder_key, new std::string(folder),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  // Bound to the view's life, as the context may outlive it. Call this once per view: a second
  // call would add a second handler.
  g_signal_connect_object(webkit_web_view_get_context(view), "download-started", G_CALLBACK(on_download_started), view,
                          GConnectFlags(0));
}

}  // namespace moonwake::desktop::gtk

#include "platform/downloads.h"

#include "rules/glib_holders.h"
#include "platform/web_browser.h"

#include <webkit/webkit.h>

#include <algorithm>

namespace ormelin {

Download::Download(WebKitDownload* download) : m_download(WEBKIT_DOWNLOAD(g_object_ref(download))) {
  m_signals.connect(m_download, "decide-destination", G_CALLBACK(on_decide_destination), this);
  m_signals.connect(m_download, "received-data", G_CALLBACK(on_received_data), this);
  m_signals.connect(m_download, "failed", G_CALLBACK(on_failed), this);
  m_signals.connect(m_download, "finished", G_CALLBACK(on_finished), this);
}

Download::~Download() {
  disconnect();  // the engine's answer to the cancel below reaches nobody
  if (!m_ended) webkit_download_cancel(m_download);
  g_object_unref(m_download);
}

void Download::disconnect() { m_signals.disconnect_all(); }

std::string Download::suggested_name() const {
  WebKitURIResponse* response = webkit_download_get_response(m_download);
  const char* name = response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
  if (name && *name) {
    const std::string base = Glib::path_get_basename(name);
    if (base != "." && base != ".." && base != "/") return base;
  }
  // No name from the server: the last part of the address, else a neutral one.
  const std::string address = this->address();
  const std::string path = address.substr(0, address.find_first_of("?#"));
  const auto slash = path.find_last_of('/');
  const std::string last = Glib::uri_unescape_string(slash == std::string::npos ? path : path.substr(slash + 1));
  if (last.empty() || last == "." || last == ".." || last.find('/') != std::string::npos) return "download";
  return last;
}

std::string Download::address() const {
  WebKitURIRequest* request = webkit_download_get_request(m_download);
  return to_std(request ? webkit_uri_request_get_uri(request) : nullptr);
}

std::uint64_t Download::received() const { return webkit_download_get_received_data_length(m_download); }

void Download::save_to(const std::string& path) {
  if (m_destination_set || m_ended) return;
  m_destination_set = true;
  // The file given is the caller's own (it exists already), so the engine may replace it.
  webkit_download_set_allow_overwrite(m_download, TRUE);
  webkit_download_set_destination(m_download, path.c_str());
}

void Download::cancel() {
  if (!m_ended) webkit_download_cancel(m_download);
}

// Answered later, once the user has chosen: the engine waits for set_destination(). The
// listener may show a dialog or cancel at once, so it hears of it from the main loop.
gboolean Download::on_decide_destination(WebKitDownload*, const char*, gpointer data) {
  auto* self = static_cast<Download*>(data);
  Glib::signal_idle().connect_once(
      sigc::track_object([self] { self->m_signal_destination_wanted.emit(); }, *self));
  return TRUE;
}

void Download::on_received_data(WebKitDownload* download, guint64, gpointer data) {
  auto* self = static_cast<Download*>(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const guint64 total = response ? webkit_uri_response_get_content_length(response) : 0;
  const double share = total > 0 ? webkit_download_get_estimated_progress(download) : -1.0;
  self->m_signal_progress.emit(webkit_download_get_received_data_length(download), share);
}

void Download::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* self = static_cast<Download*>(data);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    self->m_error = kCancelled;
  else
    self->m_error = error && error->message && *error->message ? error->message : "the download failed";
}

void Download::on_finished(WebKitDownload*, gpointer data) {
  auto* self = static_cast<Download*>(data);
  if (self->m_ended) return;
  self->m_ended = true;
  self->disconnect();
  const std::string error = self->m_error;
  self->m_signal_finished.emit(error);  // the listener may let the download go: nothing after this
}

// --- The browser's side: downloads its page starts ---

// The session is shared by every window's browser: each takes the downloads of its own view.
void WebBrowser::connect_downloads() {
  m_signals.connect(webkit_web_view_get_network_session(m_view), "download-started",
                    G_CALLBACK(on_download_started), this);
  m_signals.connect(m_view, "decide-policy", G_CALLBACK(on_response_policy), this);
}

// A page the engine cannot show (a .zip, a program) is downloaded, as desktop browsers do: the
// engine's own answer would drop it without a word.
// An unattended view keeps the engine's answer: nobody is there to choose a file.
gboolean WebBrowser::on_response_policy(WebKitWebView*, gpointer decision, int type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE || static_cast<WebBrowser*>(data)->m_unattended) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
      webkit_response_policy_decision_is_mime_type_supported(response))
    return FALSE;
  // An empty answer (204, 205) is no file: the page stays, as the engine leaves it.
  const guint status = webkit_uri_response_get_status_code(webkit_response_policy_decision_get_response(response));
  if (status == 204 || status == 205) return FALSE;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void WebBrowser::on_download_started(gpointer, gpointer started, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  auto* download = WEBKIT_DOWNLOAD(started);
  if (webkit_download_get_web_view(download) != self->m_view) return;  // another window's
  if (self->m_unattended) return;  // refused there (unattended_view.cpp)
  auto wrapper = std::make_shared<Download>(download);
  Download* raw = wrapper.get();
  self->m_starting_downloads.push_back(std::move(wrapper));
  // Both connections die with the download, which the browser owns until it hands it on.
  raw->m_signal_destination_wanted.connect([self, raw] { self->hand_on_download(raw); });
  // One that ends before it was handed on (a failed request) is let go, though not while it
  // is still telling its end.
  raw->m_signal_finished.connect([self, raw](const std::string&) {
    Glib::signal_idle().connect_once(sigc::track_object([self, raw] { self->forget_starting_download(raw); }, *raw));
  });
}

void WebBrowser::hand_on_download(Download* download) {
  const auto found = std::find_if(m_starting_downloads.begin(), m_starting_downloads.end(),
                                  [download](const auto& each) { return each.get() == download; });
  if (found == m_starting_downloads.end() || download->ended()) return;
  const std::shared_ptr<Download> ready = *found;
  m_starting_downloads.erase(found);
  // From here on the download is the listener's alone.
  ready->m_signal_destination_wanted.clear();
  ready->m_signal_finished.clear();
  if (m_signal_download_requested.empty()) return ready->cancel();
  m_signal_download_requested.emit(ready);
}

void WebBrowser::forget_starting_download(Download* download) {
  std::erase_if(m_starting_downloads, [download](const auto& each) { return each.get() == download; });
}

}  // namespace ormelin

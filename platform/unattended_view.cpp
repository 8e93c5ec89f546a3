// A view nobody sits at (ormelin-snap): what a person would be asked is answered here, the
// safe way, and told to the owner through the browser's signals. Downloads the page starts
// are cancelled before anything is written; a request for a password is answered with none,
// so the server's own answer (401, 407) becomes the page; a web page that leads to a local
// file is stopped there.
#include "platform/web_browser.h"
#include "platform/engine_async.h"
#include "rules/typed_address.h"

#include <webkit/webkit.h>


namespace ormelin {

namespace {

bool is_web_page(const char* uri) {
  const std::string scheme = address_scheme(to_std(uri));
  return scheme == "http" || scheme == "https";
}

// Answered without the owner: the download may outlive the browser that refused it.
gboolean on_decide_destination(WebKitDownload* download, const char*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no destination: nothing is ever written
}

}  // namespace

struct WebBrowser::Unattended {
  WebBrowser& browser;
  ObjectRef<WebKitWebView> view;
  ObjectRef<WebKitNetworkSession> session;
  SignalTies signals;  // ended first, while the view and the session are still held

  Unattended(WebBrowser& b, WebKitWebView* v)
      : browser(b), view(add_ref(v)), session(add_ref(webkit_web_view_get_network_session(v))) {
    signals.connect(session.get(), "download-started", G_CALLBACK(on_download_started), this);
    signals.connect(view.get(), "authenticate", G_CALLBACK(on_authenticate), this);
    signals.connect(view.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
    signals.connect(view.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  }

  static void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Unattended*>(data);
    if (webkit_download_get_web_view(download) != self->view.get()) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    webkit_download_cancel(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    self->browser.m_signal_download_refused.emit(uri ? uri : "");
  }

  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_authenticate(request, nullptr);  // go on without credentials
    return TRUE;
  }

  // A web page that sends its visitor to a local file is stopped before the file is read.
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, int type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* target = webkit_uri_request_get_uri(request);
    if (address_scheme(to_std(target)) != "file") return FALSE;
    if (!webkit_navigation_action_is_redirect(action) && !is_web_page(webkit_web_view_get_uri(view))) return FALSE;
    webkit_policy_decision_ignore(decision);
    static_cast<Unattended*>(data)->browser.m_signal_load_refused.emit(target ? target : "");
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Unattended*>(data);
    self->browser.m_signal_page_committed.emit(self->browser.main_status_code());
  }
};

void WebBrowser::set_unattended() {
  if (!m_unattended) m_unattended = std::make_shared<Unattended>(*this, m_view);
}

std::vector<std::string> WebBrowser::requests_in_flight_addresses() const {
  std::vector<std::string> addresses;
  WebKitWebResource* main = webkit_web_view_get_main_resource(m_view);
  for (gpointer resource : m_requests_in_flight)
    if (resource != main)
      if (const char* uri = webkit_web_resource_get_uri(WEBKIT_WEB_RESOURCE(resource))) addresses.emplace_back(uri);
  return addresses;
}

bool WebBrowser::main_resource_in_flight() const {
  WebKitWebResource* main = webkit_web_view_get_main_resource(m_view);
  return main && m_requests_in_flight.count(main) > 0;
}

namespace {

// The probe in flight: the request and the session it goes through live as long as it does.
struct LeadsTo {
  PendingCall<std::string> call;
  std::string url;
  ObjectRef<SoupSession> session;
  ObjectRef<SoupMessage> message;
};

}  // namespace

// The engine ends a page's process, as if it had crashed, when the page's server sends it to a
// local file; it says nothing of where. The address is asked once more, without following.
void WebBrowser::where_address_leads(const std::string& url, std::function<void(const std::string& location)> done) {
  auto message = adopt(soup_message_new("GET", url.c_str()));
  if (!message) return answer_later<std::string>(m_cancellable, std::move(done), {});
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  auto* asking = new LeadsTo{PendingCall<std::string>(m_cancellable, std::move(done)), url,
                             adopt(soup_session_new_with_options("timeout", 10, nullptr)), std::move(message)};
  soup_session_send_async(
      asking->session.get(), asking->message.get(), G_PRIORITY_DEFAULT, m_cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<LeadsTo> asking(static_cast<LeadsTo*>(data));
        ErrorHolder error;
        const auto body = adopt(soup_session_send_finish(asking->session.get(), result, error.out()));
        std::string location;
        if (body) {
          const char* header =
              soup_message_headers_get_one(soup_message_get_response_headers(asking->message.get()), "Location");
          const unsigned status = soup_message_get_status(asking->message.get());
          if (header && status >= 300 && status < 400)
            location = take_string(g_uri_resolve_relative(asking->url.c_str(), header, G_URI_FLAGS_NONE, nullptr));
          g_input_stream_close(body.get(), nullptr, nullptr);
        } else {
          g_debug("ormelin: asking where %s leads: %s", asking->url.c_str(), error.message("no answer").c_str());
        }
        asking->call.end(location);
      },
      asking);
}

}  // namespace ormelin

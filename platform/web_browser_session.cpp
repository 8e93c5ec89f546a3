// WebBrowser: how ormelin-snap loads its pages. The request a page is loaded with (user agent,
// extra headers, cookies), how it is drawn (zoom, transparent background), and one view used
// for many pages in turn (no left pages kept, website data cleared between them).
#include "platform/web_browser.h"

#include "platform/engine_async.h"
#include "platform/local_html.h"

namespace ormelin {

// The request a page is loaded with ------------------------------------------------------------

void WebBrowser::set_user_agent(const std::string& user_agent) {
  webkit_settings_set_user_agent(webkit_web_view_get_settings(m_view),
                                 user_agent.empty() ? nullptr : user_agent.c_str());
}

void WebBrowser::navigate_with_headers(const std::string& url,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
  if (load_local_html(m_view, url)) return;  // a file has no request to send headers with
  const auto request = adopt(webkit_uri_request_new(url.c_str()));
  if (SoupMessageHeaders* sent = webkit_uri_request_get_http_headers(request.get()))
    for (const auto& [name, value] : headers) soup_message_headers_replace(sent, name.c_str(), value.c_str());
  webkit_web_view_load_request(m_view, request.get());
}

void WebBrowser::set_cookies_for(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& cookies,
                                 std::function<void(const std::string& error)> done) {
  using Call = PendingCall<std::string>;
  auto call = std::make_shared<Call>(m_cancellable, std::move(done));
  if (cookies.empty()) return Call::end_later(std::move(call), {});
  const UriRef parsed(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (!host || !*host) return Call::end_later(std::move(call), "cookies need an address with a host: " + url);

  // The call ends once the last cookie has been added, with the first failure if any.
  struct Adding {
    std::shared_ptr<Call> call;
    int left = 0;
    std::string error;
  };
  auto adding = std::make_shared<Adding>(Adding{std::move(call), static_cast<int>(cookies.size()), {}});
  WebKitCookieManager* manager =
      webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(m_view));
  for (const auto& [name, value] : cookies) {
    const Owned<SoupCookie, soup_cookie_free> cookie(soup_cookie_new(name.c_str(), value.c_str(), host, "/", -1));
    webkit_cookie_manager_add_cookie(
        manager, cookie.get(), m_cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::shared_ptr<Adding>> held(static_cast<std::shared_ptr<Adding>*>(data));
          Adding& adding = **held;
          ErrorHolder error;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out()) &&
              adding.error.empty())
            adding.error = "cannot set a cookie: " + error.message("unknown error");
          if (--adding.left == 0) adding.call->end(adding.error);
        },
        new std::shared_ptr<Adding>(adding));
  }
}

// How the page is drawn ------------------------------------------------------------------------

void WebBrowser::set_transparent_background(bool transparent) {
  m_transparent_snapshots = transparent;
  const GdkRGBA colour{1, 1, 1, transparent ? 0.0f : 1.0f};
  webkit_web_view_set_background_color(m_view, &colour);
}

void WebBrowser::set_page_zoom(double zoom) { webkit_web_view_set_zoom_level(m_view, zoom); }

double WebBrowser::page_zoom() const { return webkit_web_view_get_zoom_level(m_view); }

// One view for many pages in turn --------------------------------------------------------------

void WebBrowser::set_keep_left_pages(bool keep) {
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(m_view), keep);
}

bool WebBrowser::web_process_responsive() const {
  return webkit_web_view_get_is_web_process_responsive(m_view);
}

void WebBrowser::clear_website_data(std::function<void(const std::string& error)> done) {
  WebKitWebsiteDataManager* manager =
      webkit_network_session_get_website_data_manager(webkit_web_view_get_network_session(m_view));
  start_engine_call<std::string>(
      m_cancellable, std::move(done),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, m_cancellable, ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        ErrorHolder error;
        if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, error.out()))
          return std::string();
        return "cannot clear the website data: " + error.message("unknown error");
      });
}

}  // namespace ormelin

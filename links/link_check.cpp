#include "links/link_check.h"

#include "rules/glib_holders.h"
#include "rules/link_rules.h"
#include "rules/signal_ties.h"

#include <glibmm.h>
#include <libsoup/soup.h>

namespace ormelin {

// One request: its session, message and time bounds. It ends exactly once, by finish().
struct LinkChecker::UrlCheck : std::enable_shared_from_this<UrlCheck> {
  std::function<void(bool)> done;
  ObjectRef<SoupSession> session;
  ObjectRef<SoupMessage> message;
  ObjectRef<GCancellable> cancellable{g_cancellable_new()};
  sigc::connection connect_bound;
  sigc::connection headers_bound;
  sigc::connection later;
  SignalTies signals;
  bool ended = false;

  ~UrlCheck() {
    connect_bound.disconnect();
    headers_bound.disconnect();
    later.disconnect();
  }

  // Ends the request: nothing more of it runs, and its connection is closed unread.
  void stop() {
    ended = true;
    connect_bound.disconnect();
    headers_bound.disconnect();
    later.disconnect();
    g_cancellable_cancel(cancellable.get());
    if (session) soup_session_abort(session.get());
  }

  void finish(bool answered) {
    if (ended) return;
    stop();
    auto keep = shared_from_this();  // `done` may start the next check, which drops this one
    done(answered);
  }
};

LinkChecker::LinkChecker(LinkCheckSettings settings) : m_settings(std::move(settings)) {}

LinkChecker::~LinkChecker() { cancel(); }

void LinkChecker::cancel() {
  if (m_current) m_current->stop();
  m_current.reset();
}

void LinkChecker::check_url(const std::string& text, std::function<void(bool)> done) {
  cancel();
  auto check = std::make_shared<UrlCheck>();
  check->done = std::move(done);
  m_current = check;
  std::weak_ptr<UrlCheck> weak = check;

  // Answers that need no request still arrive from the main loop, one at a time.
  auto answer_later = [check, weak](bool answered) {
    check->later = Glib::signal_idle().connect([weak, answered] {
      if (auto alive = weak.lock()) alive->finish(answered);
      return false;
    });
  };
  const LinkCheckAddress address = link_check_address(text);
  if (!address.requested) return answer_later(false);
  const UriRef uri(g_uri_parse(address.address.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (!host || !*host) return answer_later(false);  // not an address that can be asked ("http://" alone, a bad host)
  check->message = adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));

  check->session = adopt(soup_session_new_with_options("user-agent", LinkCheckSettings::kUserAgent, "timeout", 0u,
                                                       "idle-timeout", 0u, nullptr));
  if (!m_settings.trusted_certificates_file.empty()) {
    ErrorHolder error;
    const auto database = adopt(g_tls_file_database_new(m_settings.trusted_certificates_file.c_str(), error.out()));
    if (!database) {
      g_debug("link check: cannot read the trusted certificates %s: %s", m_settings.trusted_certificates_file.c_str(),
              error.message("unknown error").c_str());
      return answer_later(false);
    }
    soup_session_set_tls_database(check->session.get(), database.get());
  }
  // Every request reaches the server: no cache in the session, and none on the way.
  SoupMessageHeaders* headers = soup_message_get_request_headers(check->message.get());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_message_headers_replace(headers, "Pragma", "no-cache");
  soup_message_set_flags(check->message.get(), SOUP_MESSAGE_NEW_CONNECTION);

  auto give_up = [weak] {
    if (auto alive = weak.lock()) alive->finish(false);
    return false;
  };
  check->connect_bound = Glib::signal_timeout().connect(give_up, static_cast<unsigned>(m_settings.connect_timeout.count()));
  check->headers_bound = Glib::signal_timeout().connect(give_up, static_cast<unsigned>(m_settings.headers_timeout.count()));
  check->signals.connect(check->message.get(), "network-event",
                         G_CALLBACK(+[](SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
                           if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<UrlCheck*>(data)->connect_bound.disconnect();
                         }),
                         check.get());

  auto* pending = new std::weak_ptr<UrlCheck>(weak);
  soup_session_send_async(
      check->session.get(), check->message.get(), G_PRIORITY_DEFAULT, check->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<UrlCheck>> pending(static_cast<std::weak_ptr<UrlCheck>*>(data));
        ErrorHolder error;
        const auto body = adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
        auto alive = pending->lock();
        if (!alive || alive->ended) return;
        if (error) g_debug("link check: no answer: %s", error.message("unknown error").c_str());
        const guint status = body ? soup_message_get_status(alive->message.get()) : 0;
        // The body is left unread: the session is aborted before the stream goes.
        alive->finish(status == SOUP_STATUS_OK || status == SOUP_STATUS_FOUND);
      },
      pending);
}

}  // namespace ormelin

// Certificates: what the page's properties say about the connection, and the page shown when a
// site's certificate cannot be trusted, with "Go back" and "Accept the risk and continue" (for
// that host and that certificate, in this run only).
#include "platform/web_browser.h"

#include "platform/engine_async.h"
#include "rules/typed_address.h"

#include <webkit/webkit.h>

#include <random>

namespace ormelin {

namespace {

// The scheme of our page's two links; they are taken in the navigation policy, never loaded.
constexpr const char* kChoiceScheme = "ormelin-certificate";

std::string utc_text(GDateTime* time) {
  if (!time) return {};
  const DateTimeRef utc(g_date_time_to_utc(time));
  return take_string(g_date_time_format(utc.get(), "%Y-%m-%d %H:%M:%S UTC"));
}

std::vector<std::string> tls_error_texts(GTlsCertificateFlags flags) {
  static const std::pair<GTlsCertificateFlags, const char*> kTexts[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "The certificate's issuer is not known"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "The certificate does not belong to this site's address"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "The certificate is not valid yet"},
      {G_TLS_CERTIFICATE_EXPIRED, "The certificate has expired"},
      {G_TLS_CERTIFICATE_REVOKED, "The certificate has been revoked"},
      {G_TLS_CERTIFICATE_INSECURE, "The certificate uses an insecure algorithm"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "The certificate could not be checked"},
  };
  std::vector<std::string> texts;
  for (const auto& [flag, text] : kTexts)
    if (flags & flag) texts.emplace_back(text);
  return texts;
}

// The certificate's names, dates and errors, as the properties show them.
void describe_certificate(GTlsCertificate* certificate, GTlsCertificateFlags errors,
                          WebBrowser::PageProperties& properties) {
  properties.secure_connection = true;
  if (certificate) {
    char* subject = nullptr;
    char* issuer = nullptr;
    GDateTime* not_before = nullptr;
    GDateTime* not_after = nullptr;
    g_object_get(certificate, "subject-name", &subject, "issuer-name", &issuer, "not-valid-before", &not_before,
                 "not-valid-after", &not_after, nullptr);
    const DateTimeRef from(not_before), until(not_after);
    properties.certificate_subject = take_string(subject);
    properties.certificate_issuer = take_string(issuer);
    properties.valid_from = utc_text(from.get());
    properties.valid_until = utc_text(until.get());
  }
  properties.tls_errors = tls_error_texts(errors);
}

std::string html_text(const std::string& text) {
  return take_string(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
}

std::string random_token() {
  std::random_device device;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", device(), device());
  return text;
}

// What the handshake of a probe saw: the server's certificate and its errors.
struct SeenCertificate {
  GTlsCertificate* certificate = nullptr;  // held by the probe while it is told
  GTlsCertificateFlags errors = GTlsCertificateFlags(0);
};

// A probe in flight: the request and the session it goes through live as long as it does.
struct CertificateProbe {
  PendingCall<SeenCertificate> call;
  ObjectRef<SoupSession> session;
  ObjectRef<SoupMessage> message;
  ObjectRef<GTlsCertificate> certificate;
  GTlsCertificateFlags errors;
  SignalTies signals;  // ended with the probe
};

}  // namespace

// The certificate the engine refused, and our page about it.
struct WebBrowser::CertificateError {
  std::string uri;
  std::string host;
  ObjectRef<GTlsCertificate> certificate;
  GTlsCertificateFlags errors = GTlsCertificateFlags(0);
  std::string token;  // in the page's two links, so that no other page can answer for it
  std::string page;
  bool page_pending = false;  // shown once the refused load has ended
};

void WebBrowser::connect_certificate_errors() {
  m_signals.connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), this);
  m_signals.connect(m_view, "load-changed", G_CALLBACK(on_certificate_load_changed), this);
  m_signals.connect(m_view, "decide-policy", G_CALLBACK(on_certificate_choice), this);
}

void WebBrowser::describe_connection(PageProperties& properties) const {
  GTlsCertificate* certificate = nullptr;  // the view's own
  GTlsCertificateFlags errors = GTlsCertificateFlags(0);
  if (webkit_web_view_get_tls_info(m_view, &certificate, &errors)) {
    describe_certificate(certificate, errors, properties);
    return;
  }
  // Our page about a certificate that was refused: that certificate and what is wrong with it.
  if (m_certificate_error && location_url() == m_certificate_error->uri)
    describe_certificate(m_certificate_error->certificate.get(), m_certificate_error->errors, properties);
}

bool WebBrowser::refused_certificate_at(const std::string& uri) const {
  return m_certificate_error && m_certificate_error->uri == uri;
}

// A view nobody sits at (ormelin-snap) leaves the refusal to the engine: the load fails.
gboolean WebBrowser::on_tls_errors(WebKitWebView*, const char* uri, gpointer certificate, int errors, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (self->m_unattended) return FALSE;
  self->refuse_certificate(to_std(uri), G_TLS_CERTIFICATE(certificate), errors);
  return TRUE;  // no error page of the engine's: ours comes when the load has ended
}

// The engine at times ends a load whose certificate it refuses as "Operation was cancelled"
// (its own cancel of the request winning over the report of the certificate's errors), saying
// nothing of the certificate. An https page that ends so is asked for its certificate here,
// refused again in the handshake so that no request reaches the server; when the certificate
// has errors, our page shows them as for any refused certificate.
bool WebBrowser::certificate_refused_silently(const std::string& uri, const GError* error) {
  if (m_unattended || !g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) || address_scheme(uri) != "https")
    return false;
  auto message = adopt(soup_message_new("HEAD", uri.c_str()));
  if (!message) return false;
  g_debug("ormelin: %s ended as cancelled; asking for its certificate", uri.c_str());
  const unsigned generation = m_page_generation;
  auto show = [this, uri, generation](const SeenCertificate& seen) {
    if (!seen.certificate || seen.errors == 0 || generation != m_page_generation) return;  // nothing to tell, or left
    refuse_certificate(uri, seen.certificate, seen.errors);
    if (!m_loading) show_certificate_page();
  };
  auto* probe = new CertificateProbe{PendingCall<SeenCertificate>(m_cancellable, std::move(show)),
                                     adopt(soup_session_new_with_options("timeout", 10, nullptr)), std::move(message),
                                     nullptr, GTlsCertificateFlags(0), {}};
  probe->signals.connect(probe->message.get(), "accept-certificate",
                         G_CALLBACK(+[](SoupMessage*, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                                        gpointer data) {
                           auto* probe = static_cast<CertificateProbe*>(data);
                           probe->certificate = add_ref(certificate);
                           probe->errors = errors;
                           return FALSE;
                         }),
                         probe);
  soup_session_send_async(
      probe->session.get(), probe->message.get(), G_PRIORITY_DEFAULT, m_cancellable,
      [](GObject*, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<CertificateProbe> probe(static_cast<CertificateProbe*>(data));
        ErrorHolder error;
        const auto body = adopt(soup_session_send_finish(probe->session.get(), result, error.out()));
        if (body) g_input_stream_close(body.get(), nullptr, nullptr);
        probe->call.end({probe->certificate.get(), probe->errors});
      },
      probe);
  return true;  // the engine's page for a cancelled load is not wanted either way
}

void WebBrowser::refuse_certificate(const std::string& uri, GTlsCertificate* certificate, int errors) {
  auto error = std::make_shared<CertificateError>();
  error->uri = uri;
  const UriRef parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  error->host = parsed ? to_std(g_uri_get_host(parsed.get())) : std::string();
  error->certificate = add_ref(certificate);
  error->errors = GTlsCertificateFlags(errors);
  error->token = random_token();

  PageProperties described;
  describe_certificate(error->certificate.get(), error->errors, described);
  std::string items;
  for (const auto& text : described.tls_errors) items += "<li>" + html_text(text) + "</li>";
  const std::string choice = std::string(kChoiceScheme) + "://" + error->token + "/";
  error->page =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Certificate not trusted</title><style>"
      "body{font:15px sans-serif;margin:40px auto;max-width:640px;color:#222}h1{font-size:22px}"
      "dt{font-weight:bold;margin-top:6px}a.button{display:inline-block;margin:16px 12px 0 0;padding:6px 14px;"
      "border:1px solid #888;border-radius:4px;text-decoration:none;color:#000;background:#eee}"
      "</style></head><body><h1>The certificate of " + html_text(error->host) +
      " cannot be trusted</h1><p>Someone may be impersonating the site. What is wrong:</p><ul>" + items +
      "</ul><dl><dt>Address</dt><dd>" + html_text(error->uri) + "</dd><dt>Subject</dt><dd>" +
      html_text(described.certificate_subject) + "</dd><dt>Issuer</dt><dd>" + html_text(described.certificate_issuer) +
      "</dd><dt>Valid</dt><dd>from " + html_text(described.valid_from) + " until " +
      html_text(described.valid_until) + "</dd></dl><a class=button id=back href='" + choice +
      "back'>Go back</a><a class=button id=accept href='" + choice +
      "accept'>Accept the risk and continue</a></body></html>";
  error->page_pending = true;
  m_certificate_error = std::move(error);
}

// Our page is loaded when the engine has ended the refused load, not before: a load started
// while the refused one was still ending was itself cancelled at times, and the engine's page
// for the cancelled load showed instead.
void WebBrowser::on_certificate_load_changed(WebKitWebView*, int event, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  CertificateError* error = self->m_certificate_error.get();
  if (!error || !error->page_pending) return;
  if (event == WEBKIT_LOAD_STARTED) {
    error->page_pending = false;  // another load began meanwhile: ours is not wanted
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->show_certificate_page();
  }
}

void WebBrowser::show_certificate_page() {
  CertificateError& error = *m_certificate_error;
  error.page_pending = false;
  webkit_web_view_load_alternate_html(m_view, error.page.c_str(), error.uri.c_str(), nullptr);
}

// The page's two links come here: they never load, and only our page's token is heard.
gboolean WebBrowser::on_certificate_choice(WebKitWebView*, gpointer decision, int type, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = to_std(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  const std::string prefix = std::string(kChoiceScheme) + "://";
  if (uri.rfind(prefix, 0) != 0) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  const CertificateError* error = self->m_certificate_error.get();
  if (!error || self->location_url() != error->uri || uri.rfind(prefix + error->token + "/", 0) != 0) return TRUE;
  const std::string what = uri.substr(prefix.size() + error->token.size() + 1);
  if (what == "accept")
    webkit_network_session_allow_tls_certificate_for_host(webkit_web_view_get_network_session(self->m_view),
                                                          error->certificate.get(), error->host.c_str());
  else if (what != "back")
    return TRUE;
  // From the main loop: the engine is still deciding about this navigation. The connection
  // goes with the browser.
  self->m_certificate_step.disconnect();
  self->m_certificate_step = Glib::signal_idle().connect([self, accept = what == "accept", address = error->uri] {
    if (accept) self->navigate(address);
    else if (self->can_go_back()) self->go_back();
    else self->go_home();
    return false;
  });
  return TRUE;
}

}  // namespace ormelin

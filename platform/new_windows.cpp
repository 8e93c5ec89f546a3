// New windows a page asks for, and links opened in a new window by a middle click.
#include "platform/web_browser.h"

#include "rules/glib_holders.h"

#include <webkit/webkit.h>

namespace ormelin {

void WebBrowser::connect_new_windows() {
  m_signals.connect(m_view, "create", G_CALLBACK(on_create_view), this);
  m_signals.connect(m_view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  m_signals.connect(m_view, "close", G_CALLBACK(on_close_view), this);
  m_signals.connect(m_view, "decide-policy", G_CALLBACK(on_new_window_policy), this);
  m_signals.connect(m_view, "decide-policy", G_CALLBACK(on_outside_link_policy), this);
}

namespace {

// The schemes the engine loads itself, and ours (the certificate page's choices are taken by
// their own policy handler); a link to any other goes to the desktop.
bool engine_loads(const std::string& uri) {
  // Parsed, not peeked: a page's made-up schemes are not interned for the rest of the run.
  std::string scheme = Glib::uri_parse_scheme(uri);
  for (char& c : scheme) c = g_ascii_tolower(c);
  if (scheme.empty()) return true;  // not an address at all: the engine says so
  for (const char* known : {"http", "https", "file", "data", "blob", "about", "javascript", "ormelin", "ormelin-archive",
                            "ormelin-certificate"})
    if (scheme == known) return true;
  return false;
}

}  // namespace

// The new view is the new window's browser's own: the engine only borrows it.
GtkWidget* WebBrowser::on_create_view(WebKitWebView*, gpointer, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (!self->m_new_window_maker) return nullptr;
  WebBrowser* made = nullptr;
  // No exception may unwind through the engine's C frames.
  try {
    made = self->m_new_window_maker();
  } catch (const std::exception& exception) {
    g_critical("ormelin: no new window: %s", exception.what());
  }
  return made ? GTK_WIDGET(made->m_view) : nullptr;
}

void WebBrowser::on_ready_to_show(WebKitWebView*, gpointer data) {
  static_cast<WebBrowser*>(data)->m_signal_ready_to_show.emit();
}

void WebBrowser::try_close() {
  // A page that no longer answers cannot ask its question: the window closes all the same.
  if (!webkit_web_view_get_is_web_process_responsive(m_view)) {
    m_signal_close_requested.emit();
    return;
  }
  webkit_web_view_try_close(m_view);
}

void WebBrowser::on_close_view(WebKitWebView*, gpointer data) {
  static_cast<WebBrowser*>(data)->m_signal_close_requested.emit();
}

// A link clicked with the middle button opens in a window of its own, when somebody listens.
gboolean WebBrowser::on_new_window_policy(WebKitWebView*, gpointer decision, int type, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
      webkit_navigation_action_get_mouse_button(action) != GDK_BUTTON_MIDDLE ||
      self->m_signal_open_in_new_window.empty())
    return FALSE;
  const std::string url = to_std(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  self->m_signal_open_in_new_window.emit(url);
  return TRUE;
}

bool WebBrowser::hand_to_desktop(const std::string& address) {
  if (engine_loads(address) || m_signal_outside_link.empty()) return false;
  m_signal_outside_link.emit(address);
  return true;
}

// A mailto: (or tel:, irc:, …) link the person followed goes to the desktop's handler and the
// page stays; the engine would replace the page with its error. A page's own jump to such an
// address, without a click or a key, is dropped, so no page can start programs by itself.
gboolean WebBrowser::on_outside_link_policy(WebKitWebView*, gpointer decision, int type, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string url = to_std(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  if (engine_loads(url) || self->m_signal_outside_link.empty()) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  if (webkit_navigation_action_is_user_gesture(action)) self->m_signal_outside_link.emit(url);
  else g_debug("ormelin: %s, asked for by the page without a click, is not opened", url.c_str());
  return TRUE;
}

}  // namespace ormelin

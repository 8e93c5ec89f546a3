// New windows a page asks for, and links opened in a new window by a middle click.
#include "platform/web_browser.h"

#include "rules/glib_holders.h"

#include <webkit/webkit.h>

namespace ormelin {

// Disconnected with the view's other handlers in the destructor.
void WebBrowser::connect_new_windows() {
  g_signal_connect(m_view, "create", G_CALLBACK(on_create_view), this);
  g_signal_connect(m_view, "ready-to-show", G_CALLBACK(on_ready_to_show), this);
  g_signal_connect(m_view, "close", G_CALLBACK(on_close_view), this);
  g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_new_window_policy), this);
}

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

}  // namespace ormelin

// Browsing: the address box, the navigation commands, Alt+arrows, edit mode, and the handlers
// of the browser's events that keep the window in step with the browser.
#include "app/error_report.h"
#include "app/main_window.h"

namespace ormelin {

void MainForm::NavigateToAddress() {
  const std::string address = edURL.get_text();  // unchanged: no trimming, no scheme added
  m_completion.remember(address);
  WebBrowser1.navigate(address);
}

bool MainForm::URLsKeyDown(guint keyval, Gdk::ModifierType) {
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter)
    run_command([this] { NavigateToAddress(); });
  return false;  // the key still reaches the box
}

void MainForm::URLsClick() {
  if (std::string(edURL.get_text()) != WebBrowser1.location_url()) {
    NavigateToAddress();
    return;
  }
  // After the box has placed its caret for this click.
  if (m_select_all_pending) return;
  m_select_all_pending = true;
  Glib::signal_idle().connect_once([this] {
    m_select_all_pending = false;
    edURL.select_region(0, -1);
  });
}

void MainForm::BackClick() { WebBrowser1.go_back(); }
void MainForm::ForwardClick() { WebBrowser1.go_forward(); }
void MainForm::StopClick() { WebBrowser1.stop(); }
void MainForm::RefreshClick() { WebBrowser1.refresh(); }
void MainForm::HomePage1Click() { WebBrowser1.navigate(WebBrowser::maker_page_url()); }
void MainForm::miEditClick() { WebBrowser1.refresh(); }  // completion applies the new mode

bool MainForm::FormKeyDown(guint keyval, Gdk::ModifierType state) {
  const auto held = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                             Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK |
                             Gdk::ModifierType::HYPER_MASK | Gdk::ModifierType::META_MASK |
                             Gdk::ModifierType::BUTTON1_MASK | Gdk::ModifierType::BUTTON2_MASK |
                             Gdk::ModifierType::BUTTON3_MASK);
  if (held != Gdk::ModifierType::ALT_MASK) return false;
  if (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) {
    if (btnForward.get_sensitive()) btnForward.activate();
  } else if (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left) {
    if (btnBack.get_sensitive()) btnBack.activate();
  }
  return false;  // never consumed
}

void MainForm::WebBrowser1CommandStateChange(int command, bool enable) {
  if (command == WebBrowser::kCommandForward) btnForward.set_sensitive(enable);
  else if (command == WebBrowser::kCommandBack) btnBack.set_sensitive(enable);
}

void MainForm::set_stop_image(bool loading) {
  if (loading) btnStop.add_css_class("loading");
  else btnStop.remove_css_class("loading");
}

void MainForm::WebBrowser1DownloadBegin() {
  set_stop_image(true);
  std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("links"))->set_enabled(false);
}

void MainForm::WebBrowser1DownloadComplete() {
  set_stop_image(false);
  edURL.set_text(WebBrowser1.location_url());
  m_status_panel.set_text(edURL.get_text());
  std::dynamic_pointer_cast<Gio::SimpleAction>(lookup_action("links"))->set_enabled(true);
  m_completion.remember(WebBrowser1.location_url());
}

void MainForm::WebBrowser1DocumentComplete(const std::string&) {
  if (!WebBrowser1.has_document()) return;  // nothing to put into edit mode
  const bool editing = action_state_bool("edit-enabled");
  WebBrowser1.run_script(std::string("document.designMode = '") + (editing ? "on" : "off") + "'; return null;",
                         [this](const ScriptResult& result) {
                           if (!result.ok) show_error_report(this, result.error);
                         });
}

void MainForm::WebBrowser1BeforeNavigate2(const std::string&) {}

void MainForm::WebBrowser1ProcessTerminated(const std::string& reason) {
  set_stop_image(false);
  m_status_panel.set_text(reason + ". Press Refresh to load the page again.");
}

}  // namespace ormelin

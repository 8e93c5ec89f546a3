// Browsing: the address box, the navigation commands, Alt+arrows, edit mode, and the handlers
// of the browser's events that keep the window in step with the browser.
#include "app/error_report.h"
#include "app/main_window.h"

namespace ormelin {

void MainForm::navigate_to_address() {
  const std::string address = m_address_box.get_text();  // unchanged: no trimming, no scheme added
  m_completion.close_suggestions();
  m_completion.remember(address);
  m_browser.navigate(address);
}

bool MainForm::on_address_key(guint keyval, Gdk::ModifierType) {
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter)
    run_command([this] { navigate_to_address(); });
  return false;  // the key still reaches the box
}

void MainForm::on_address_click() {
  if (std::string(m_address_box.get_text()) != m_browser.location_url()) {
    navigate_to_address();
    return;
  }
  // After the box has placed its caret for this click.
  if (m_select_all_pending) return;
  m_select_all_pending = true;
  // Tied to the window: a window closed before the loop turns again takes the selection with it.
  Glib::signal_idle().connect_once(sigc::track_object(
      [this] {
        m_select_all_pending = false;
        m_address_box.select_region(0, -1);
      },
      *this));
}

void MainForm::on_back() { m_browser.go_back(); }
void MainForm::on_forward() { m_browser.go_forward(); }
void MainForm::on_stop() { m_save_image.cancel(); m_browser.stop(); }
void MainForm::on_refresh() { m_browser.refresh(); }
void MainForm::on_home_page() { m_browser.navigate(WebBrowser::maker_page_url()); }
void MainForm::on_edit_mode_toggled() { m_browser.refresh(); }  // completion applies the new mode

// Alt+Left and Alt+Right click the back and forward buttons when they are enabled, with only
// Alt held; the key is never consumed.
bool MainForm::on_window_key(guint keyval, Gdk::ModifierType state) {
  if (keyval == GDK_KEY_Escape && m_save_image.running()) m_save_image.cancel();  // as Stop does
  const auto held = state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                             Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK |
                             Gdk::ModifierType::HYPER_MASK | Gdk::ModifierType::META_MASK |
                             Gdk::ModifierType::BUTTON1_MASK | Gdk::ModifierType::BUTTON2_MASK |
                             Gdk::ModifierType::BUTTON3_MASK);
  if (held != Gdk::ModifierType::ALT_MASK) return false;
  const char* key = nullptr;
  if (keyval == GDK_KEY_Right || keyval == GDK_KEY_KP_Right) key = "forward";
  else if (keyval == GDK_KEY_Left || keyval == GDK_KEY_KP_Left) key = "back";
  if (key && tool_button(key).get_sensitive()) tool_button(key).activate();
  return false;
}

void MainForm::on_download_begin() { update_command_states(); }

void MainForm::on_download_complete() {
  update_command_states();
  m_completion.show_address(m_browser.location_url());
  m_status_panel.set_text(m_address_box.get_text());
  // Typing into the box that still has the focus replaces the address, as at start.
  if (auto* focus = get_focus(); focus && (focus == &m_address_box || focus->is_ancestor(m_address_box)))
    m_address_box.select_region(0, -1);
  m_completion.remember(m_browser.location_url());
}

void MainForm::on_document_complete(const std::string&) {
  if (!m_browser.has_document()) return;  // nothing to put into edit mode
  const bool editing = action_state_bool("edit-enabled");
  m_browser.run_script(std::string("document.designMode = '") + (editing ? "on" : "off") + "'; return null;",
                       [this](const ScriptResult& result) {
                         if (!result.ok) show_error_report(this, result.error);
                       });
}

void MainForm::on_web_process_terminated(const std::string& reason) {
  update_command_states();
  m_status_panel.set_text(reason + ". Press Refresh to load the page again.");
}

}  // namespace ormelin

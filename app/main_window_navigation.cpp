// Browsing: the address box, the navigation commands, Alt+arrows, edit mode, and the handlers
// of the browser's events that keep the window in step with the browser.
#include "app/error_report.h"
#include "app/main_window.h"

namespace ormelin {

void MainForm::navigate_to_address() {
  const std::string address = m_address_box.get_text();  // unchanged: no trimming, no scheme added
  m_completion.close_suggestions();
  m_completion.remember(address);
  m_typed_address = address;
  m_failed_addresses.erase(address);  // asked for again: it may load now
  m_browser.navigate(address);
}

bool MainForm::on_address_key(guint keyval, Gdk::ModifierType) {
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter)
    run_command([this] { navigate_to_address(); });
  return false;  // the key still reaches the box
}

// A press in the box that shows the page's address selects all of it, there and then, and
// keeps the press from the box: the box's own handling of a press in a selection clears it on
// release and gives up the primary selection, and the X server's late answer to that could
// clear our selection again after the next keys had been typed.
bool MainForm::select_address_on_click() {
  if (std::string(m_address_box.get_text()) != m_browser.location_url()) return false;
  if (!m_address_box.has_focus()) m_address_box.grab_focus();
  m_address_box.select_region(0, -1);
  return true;
}

// A click in a box whose text is not the page's address loads that text.
void MainForm::on_address_click() {
  if (std::string(m_address_box.get_text()) != m_browser.location_url()) navigate_to_address();
}

void MainForm::on_back() { m_browser.go_back(); }
void MainForm::on_forward() { m_browser.go_forward(); }
void MainForm::on_stop() {
  m_save_image.cancel();
  m_downloads.cancel_all();
  m_browser.stop();
}
void MainForm::on_refresh() { m_browser.refresh(); }
void MainForm::on_home_page() { m_browser.navigate(WebBrowser::maker_page_url()); }
void MainForm::on_edit_mode_toggled() { m_browser.refresh(); }  // completion applies the new mode

namespace {

// Whether the key pressed is `accelerator`: the same key (either case) with exactly its
// modifiers, and no mouse button held.
bool key_matches(const Glib::ustring& accelerator, guint keyval, Gdk::ModifierType state) {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  if (!gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers) || key == 0) return false;
  const auto held = static_cast<GdkModifierType>(
      state & (Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
               Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::HYPER_MASK | Gdk::ModifierType::META_MASK |
               Gdk::ModifierType::BUTTON1_MASK | Gdk::ModifierType::BUTTON2_MASK | Gdk::ModifierType::BUTTON3_MASK));
  return gdk_keyval_to_lower(key) == gdk_keyval_to_lower(keyval) && held == modifiers;
}

// The page's zoom steps, as desktop browsers offer them.
constexpr double kZoomSteps[] = {0.3, 0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

}  // namespace

bool MainForm::on_window_key(guint keyval, Gdk::ModifierType state, guint32 time) {
  const bool tab = keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
  // The engine hands a Tab that left the page back to the window (the same key press, with
  // its time), which would move the focus on from the address box: that one is taken here,
  // however long the engine took to hand it back.
  if (tab && m_tab_left_page.connected() && time == m_tab_time && get_focus() &&
      get_focus()->is_ancestor(m_address_box)) {
    m_tab_left_page.disconnect();
    return true;
  }
  m_tab_left_page.disconnect();
  m_tab_in_page = tab && get_focus() == &m_browser.widget();
  if (m_tab_in_page) m_tab_time = time;
  for (const auto& command : command_table())
    for (const auto& accelerator : shortcut_accelerators(command.shortcut))
      if (key_matches(accelerator, keyval, state)) {
        activate_action("win." + command.action_name());
        return !command.key_passes_on;
      }
  for (const auto& shortcut : window_shortcuts())
    for (const auto& accelerator : shortcut_accelerators(shortcut.shortcut))
      if (key_matches(accelerator, keyval, state)) {
        activate_action(shortcut.action);
        return true;
      }
  return false;
}

// Alt+Left and Alt+Right click the back and forward buttons when they are enabled.
void MainForm::on_back_key() {
  if (tool_button("back").get_sensitive()) tool_button("back").activate();
}

void MainForm::on_forward_key() {
  if (tool_button("forward").get_sensitive()) tool_button("forward").activate();
}

// Escape stops what runs, as Stop does: a picture being saved, downloads, a page loading. In
// the address box it also puts the page's address back over what was typed, selected.
void MainForm::on_escape() {
  if (auto* focus = get_focus(); focus && (focus == &m_address_box || focus->is_ancestor(m_address_box)) &&
                                 std::string(m_address_box.get_text()) != m_browser.location_url()) {
    m_completion.show_address(m_browser.location_url());
    m_address_box.select_region(0, -1);
  }
  if (m_save_image.running()) m_save_image.cancel();
  m_downloads.cancel_all();
  if (m_browser.is_loading()) m_browser.stop();
}

// Tab (or Shift+Tab) past the page's first or last element leaves the page: the address box
// takes the focus, selected, as in desktop browsers, rather than the engine's inner widget or
// the tool bar that come next in GTK's order.
void MainForm::on_focus_moved() {
  if (!m_tab_in_page) return;
  Gtk::Widget* focus = get_focus();
  if (focus == &m_browser.widget()) return;  // still in the page
  m_tab_in_page = false;
  if (!focus || !m_address_box.is_drawable()) return;
  if (focus != &m_address_box && !focus->is_ancestor(m_address_box)) m_address_box.grab_focus();
  m_address_box.select_region(0, -1);
  // The key comes back from the engine soon, if at all; any other key ends the wait.
  m_tab_left_page.disconnect();
  m_tab_left_page = Glib::signal_timeout().connect([] { return false; }, 5000);
}

// Ctrl+L, F6, Alt+D: the address, selected, ready to be typed over; the tool bar comes back
// when it was hidden.
void MainForm::on_focus_address() {
  if (!action_state_bool("toolbar")) on_toggle_cool_bar();
  m_cool_bar.set_visible(true);  // also while the page is fullscreen
  m_address_box.grab_focus();
  m_address_box.select_region(0, -1);
}

// One step up or down (0: back to 100 %); the zoom stays with the window from page to page.
void MainForm::zoom_by(int steps) {
  const double now = m_browser.page_zoom();
  double zoom = 1.0;
  if (steps > 0) {
    zoom = kZoomSteps[std::size(kZoomSteps) - 1];
    for (const double step : kZoomSteps)
      if (step > now + 0.001) { zoom = step; break; }
  } else if (steps < 0) {
    zoom = kZoomSteps[0];
    for (const double step : kZoomSteps)
      if (step < now - 0.001) zoom = step;
  }
  m_browser.set_page_zoom(zoom);
  m_status_panel.set_text("Zoom " + std::to_string(static_cast<int>(zoom * 100 + 0.5)) + " %");
}

bool MainForm::on_control_wheel(double dy) {
  if (dy == 0) return false;
  run_command([this, dy] { zoom_by(dy < 0 ? +1 : -1); });
  return true;
}

// Ctrl+Q: every window of the program closes, which ends it.
void MainForm::on_quit() {
  auto application = get_application();
  if (!application) return close();
  for (Gtk::Window* window : application->get_windows()) window->close();
}

void MainForm::on_download_begin() { update_command_states(); }

void MainForm::on_download_complete() {
  update_command_states();
  m_completion.show_address(m_browser.location_url());
  // A download under way keeps its line: the page's address comes back when it ends.
  m_status_panel.set_text(m_downloads.status_line().empty() ? std::string(m_address_box.get_text())
                                                            : m_downloads.status_line());
  // Typing into the box that still has the focus replaces the address, as at start.
  if (auto* focus = get_focus(); focus && (focus == &m_address_box || focus->is_ancestor(m_address_box)))
    m_address_box.select_region(0, -1);
  // The engine's error page for an address that failed comes at that address: not offered.
  if (m_failed_addresses.count(m_browser.location_url())) return;
  m_completion.remember(m_browser.location_url());
}

// The page asks whether to leave it: the box shows the page's address again, which is right
// whatever the answer (a page kept keeps its address; a page left gives way to the next one,
// whose address follows); the typed text stays in the box's list.
void MainForm::on_leave_question(const std::string& page_url) {
  if (std::string(m_address_box.get_text()) != page_url) m_completion.show_address(page_url);
}

// An address that could not be loaded is not suggested again, nor the text typed for it.
void MainForm::on_address_failed(const std::string& url) {
  m_failed_addresses.insert(url);
  m_completion.forget(url);
  if (!m_typed_address.empty()) m_completion.forget(m_typed_address);
  m_typed_address.clear();
}

void MainForm::on_document_complete(const std::string&) {
  if (!m_browser.has_document()) return;  // nothing to put into edit mode
  const bool editing = action_state_bool("edit-enabled");
  // A new document is not in edit mode: only a failure to turn it on is the user's concern.
  m_browser.set_design_mode(editing, [this, editing](const std::string& error) {
    if (editing && !error.empty()) show_error_report(this, error);
  });
}

void MainForm::on_web_process_terminated(const std::string& reason) {
  update_command_states();
  m_status_panel.set_text(reason + ". Press Refresh to load the page again.");
}

}  // namespace ormelin

#include "browser/find_bar.h"

namespace ormelin {

FindBar::FindBar(WebBrowser& browser) : Gtk::Box(Gtk::Orientation::HORIZONTAL), m_browser(browser) {
  add_css_class("ormelin-find-bar");
  set_spacing(4);
  set_visible(false);

  g_object_set(m_entry.gobj(), "placeholder-text", "Find on Page", nullptr);
  m_entry.set_size_request(240, -1);
  m_previous.set_icon_name("go-up-symbolic");
  m_previous.set_tooltip_text("Previous match (Shift+Enter)");
  m_next.set_icon_name("go-down-symbolic");
  m_next.set_tooltip_text("Next match (Enter)");
  m_close.set_icon_name("window-close-symbolic");
  m_close.set_tooltip_text("Close (Escape)");
  for (Gtk::Button* button : {&m_previous, &m_next, &m_close}) {
    button->set_has_frame(false);
    button->set_focus_on_click(false);
  }
  m_status.set_xalign(0);
  m_status.set_hexpand(true);

  append(m_entry);
  append(m_previous);
  append(m_next);
  append(m_status);
  append(m_close);

  m_entry.signal_search_changed().connect(sigc::mem_fun(*this, &FindBar::on_text_changed));
  m_entry.signal_activate().connect(sigc::mem_fun(*this, &FindBar::find_next));
  m_entry.signal_next_match().connect(sigc::mem_fun(*this, &FindBar::find_next));
  m_entry.signal_previous_match().connect(sigc::mem_fun(*this, &FindBar::find_previous));
  m_entry.signal_stop_search().connect(sigc::mem_fun(*this, &FindBar::close));
  m_previous.signal_clicked().connect(sigc::mem_fun(*this, &FindBar::find_previous));
  m_next.signal_clicked().connect(sigc::mem_fun(*this, &FindBar::find_next));
  m_close.signal_clicked().connect(sigc::mem_fun(*this, &FindBar::close));

  // Shift+Enter steps back; the entry itself would take it as Enter.
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return on_entry_key(keyval, state); }, false);
  m_entry.add_controller(keys);

  m_browser.signal_find_result().connect(sigc::mem_fun(*this, &FindBar::on_found));
  m_browser.signal_download_begin().connect(sigc::mem_fun(*this, &FindBar::on_download_begin));
  m_browser.signal_document_complete().connect(sigc::mem_fun(*this, &FindBar::on_document_complete));
}

// A new page: the count belongs to the old one; the search runs again once the page is in.
void FindBar::on_download_begin() {
  m_waiting = 0;
  m_status.set_text("");
}

void FindBar::on_document_complete(const std::string&) {
  if (get_visible() && !m_entry.get_text().empty()) search();
}

void FindBar::open() {
  if (!m_browser.has_document()) return;
  const bool was_visible = get_visible();
  set_visible(true);
  m_entry.grab_focus();
  m_entry.select_region(0, -1);
  if (!was_visible && !m_entry.get_text().empty()) {
    // The match the page selects takes the entry's selection away (one selection on the
    // screen), which would put what is typed next in front of the old text: the text is
    // selected again once the page has answered, unless typing has begun.
    m_select_on_answer = true;
    search();
  }
}

void FindBar::close() {
  if (!get_visible()) return;
  set_visible(false);
  m_waiting = 0;
  m_select_on_answer = false;
  m_searched.clear();
  m_status.set_text("");
  m_browser.find_finish();
  m_browser.widget().grab_focus();
}

void FindBar::search() {
  const std::string text = m_entry.get_text();
  m_searched = text;
  if (text.empty()) {
    m_waiting = 0;
    m_status.set_text("");
    m_browser.find_finish();
    return;
  }
  step(Step::first);
}

// The entry tells a change a moment after the last key; a step has started the search already
// when it came first.
void FindBar::on_text_changed() {
  if (std::string(m_entry.get_text()) != m_searched) search();
}

// Enter pressed before the entry told the text's change: the new text is searched first, so
// the step goes through its matches, not through the old text's.
void FindBar::find_next() {
  if (m_entry.get_text().empty()) return;
  if (std::string(m_entry.get_text()) != m_searched) search();
  step(Step::next);
}

void FindBar::find_previous() {
  if (m_entry.get_text().empty()) return;
  if (std::string(m_entry.get_text()) != m_searched) search();
  step(Step::previous);
}

void FindBar::step(Step step) {
  if (!m_browser.has_document()) return;
  ++m_waiting;
  switch (step) {
    case Step::first: m_browser.find(m_entry.get_text()); break;
    case Step::next: m_browser.find_next(); break;
    case Step::previous: m_browser.find_previous(); break;
  }
}

// One answer per search or step, in the order they were sent.
void FindBar::on_found(unsigned matches, unsigned current) {
  if (m_waiting == 0) return;  // the bar was closed or emptied meanwhile
  --m_waiting;
  if (m_select_on_answer && m_waiting == 0) {
    m_select_on_answer = false;
    if (std::string(m_entry.get_text()) == m_searched) m_entry.select_region(0, -1);
  }
  m_status.set_text(matches == 0 ? std::string("No matches")
                                 : std::to_string(current) + " of " + std::to_string(matches));
}

bool FindBar::on_entry_key(guint keyval, Gdk::ModifierType state) {
  const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (!enter || (state & Gdk::ModifierType::SHIFT_MASK) != Gdk::ModifierType::SHIFT_MASK) return false;
  find_previous();
  return true;
}

}  // namespace ormelin

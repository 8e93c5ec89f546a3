#include "app/address_completion.h"

namespace ormelin {

namespace {

constexpr std::size_t kListedSuggestions = 10;

}  // namespace

// The drop-down comes from GTK's completion; the inline part is done here. GTK's own inline
// completion loses its selection when the list is refilled as the user types, and on X11 a
// selection can also be dropped when the primary-selection ownership changes hands late; the
// next key then went into the middle of the address. Here a key typed while a tail is shown
// always replaces the tail, whatever became of its selection.
void AddressCompletion::attach(Gtk::Entry& entry) {
  m_entry = &entry;
  m_store = Gtk::ListStore::create(m_columns);
  m_completion = Gtk::EntryCompletion::create();
  m_completion->set_model(m_store);
  m_completion->set_text_column(m_columns.address);
  m_completion->set_inline_completion(false);
  m_completion->set_popup_completion(true);
  m_completion->set_popup_single_match(true);
  m_completion->set_minimum_key_length(1);
  // The list holds exactly the suggestions for the text typed: GTK's own filter would match
  // them against the box's text, inline tail included, and leave only the first.
  m_completion->set_match_func([](const Glib::ustring&, const Gtk::TreeModel::const_iterator&) { return true; });
  entry.set_completion(m_completion);

  // Insertions are signalled by the entry's inner text widget, after the change itself.
  m_signals.connect(gtk_editable_get_delegate(GTK_EDITABLE(entry.gobj())), "insert-text",
                    G_CALLBACK(+[](GtkEditable*, const char*, int, int* position, gpointer self) {
                      static_cast<AddressCompletion*>(self)->on_text_inserted(position ? *position : -1);
                    }),
                    this, G_CONNECT_AFTER);
  // Before GTK's completion reacts, so that it filters the list made for the new text.
  entry.signal_changed().connect([this] { on_changed(); }, false);
  auto keys = Gtk::EventControllerKey::create();
  keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
  keys->signal_key_pressed().connect(
      [this](guint keyval, guint, Gdk::ModifierType state) { return on_key(keyval, state); }, false);
  entry.add_controller(keys);
  entry.property_cursor_position().signal_changed().connect([this] { on_cursor_moved(); });
}

void AddressCompletion::on_changed() {
  m_pending_tail.disconnect();
  if (m_completing) {
    m_store->clear();  // nothing to suggest: GTK's list stays closed
    return;
  }
  m_tail.clear();
  refill(m_entry->get_text());
}

// Runs once typed text is in the box. Only text typed at the end is completed: deleting or
// editing inside the address completes nothing.
void AddressCompletion::on_text_inserted(int position_after) {
  if (m_completing || position_after < 0 || position_after != m_entry->get_text_length()) return;
  const std::string typed = m_entry->get_text();
  const std::string tail = completion_tail(m_suggestions, typed);
  if (tail.empty()) return;
  // The box places its caret after the typed key only once the key is done, which would drop
  // a selection made now; so the tail goes in after that, and only if nothing else was typed
  // meanwhile.
  m_pending_tail = Glib::signal_idle().connect([this, typed, tail] {
    const int end = m_entry->get_text_length();
    int start = 0, stop = 0;
    if (std::string(m_entry->get_text()) != typed || m_entry->get_position() != end ||
        m_entry->get_selection_bounds(start, stop))
      return false;
    m_completing = true;
    int position = end;
    m_entry->insert_text(tail, -1, position);
    m_entry->select_region(end, -1);
    m_completing = false;
    m_typed = typed;
    m_tail = tail;
    refill(typed);  // the list still shows what fits the text typed
    return false;
  }, Glib::PRIORITY_HIGH_IDLE);
}

bool AddressCompletion::tail_shown() const {
  return !m_tail.empty() && std::string(m_entry->get_text()) == m_typed + m_tail;
}

// While a tail is shown: a character typed replaces it, Backspace and Delete take it away.
// Keys that move the caret (Right, End) keep it as typed text; Enter takes the whole address.
bool AddressCompletion::on_key(guint keyval, Gdk::ModifierType state) {
  if (!tail_shown()) return false;
  // The user selected more than the tail (Ctrl+A, Shift+Home): the key is for that selection.
  int start = 0, stop = 0;
  if (m_entry->get_selection_bounds(start, stop) && start < static_cast<int>(Glib::ustring(m_typed).length())) {
    m_tail.clear();
    return false;
  }
  if ((state & (Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK)) !=
      Gdk::ModifierType(0))
    return false;
  if (keyval == GDK_KEY_BackSpace || keyval == GDK_KEY_Delete || keyval == GDK_KEY_KP_Delete) {
    remove_tail();
    return true;
  }
  // A character (not Enter or Tab) replaces the tail and then goes on to the box.
  if (const gunichar character = gdk_keyval_to_unicode(keyval); character != 0 && !g_unichar_iscntrl(character))
    remove_tail();
  return false;
}

void AddressCompletion::remove_tail() {
  const int typed_length = Glib::ustring(m_typed).length();
  m_completing = true;
  m_entry->delete_text(typed_length, -1);
  m_entry->set_position(-1);
  m_completing = false;
  m_tail.clear();
  refill(m_typed);
}

// A tail that lost its selection by no act of the user's is selected again.
void AddressCompletion::on_cursor_moved() {
  int start = 0, stop = 0;
  if (m_completing || !tail_shown() || m_entry->get_selection_bounds(start, stop)) return;
  m_pending_reselect.disconnect();
  m_pending_reselect = Glib::signal_idle().connect([this] {
    int from = 0, to = 0;
    if (tail_shown() && !m_entry->get_selection_bounds(from, to))
      m_entry->select_region(Glib::ustring(m_typed).length(), -1);
    return false;
  });
}

void AddressCompletion::refill(const std::string& typed) {
  m_suggestions = address_suggestions(m_history, typed);
  if (m_suggestions.size() > kListedSuggestions) m_suggestions.resize(kListedSuggestions);
  m_store->clear();
  for (const auto& suggestion : m_suggestions) {
    auto row = *m_store->append();
    row[m_columns.address] = suggestion;
  }
}

void AddressCompletion::close_suggestions() {
  // GTK closes its list itself on Enter and Escape, and whenever the text changes to one with
  // nothing to suggest: emptying the list keeps it from coming back for the address taken.
  if (m_store) m_store->clear();
  m_suggestions.clear();
}

void AddressCompletion::show_address(const std::string& address) {
  m_completing = true;
  m_entry->set_text(address);
  m_completing = false;
  m_tail.clear();
  close_suggestions();
}

}  // namespace ormelin

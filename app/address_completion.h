// Auto-completion of the address box: a drop-down of suggestions and the best match appended
// in the box, from the addresses of this run and the file system. Nothing is stored.
#pragma once

#include "rules/address_suggestions.h"
#include "rules/signal_ties.h"

#include <gtkmm.h>

namespace ormelin {

class AddressCompletion {
public:
  ~AddressCompletion() {
    m_pending_tail.disconnect();
    m_pending_reselect.disconnect();
  }

  void attach(Gtk::Entry& entry);
  void remember(const std::string& address) { m_history.remember(address); }
  void forget(const std::string& address) { m_history.forget(address); }
  // Closes the drop-down list, as when the address is taken.
  void close_suggestions();
  // Puts the page's address into the box: no suggestions, no drop-down.
  void show_address(const std::string& address);

private:
  class Columns : public Gtk::TreeModel::ColumnRecord {
  public:
    Columns() { add(address); }
    Gtk::TreeModelColumn<Glib::ustring> address;
  };

  void on_changed();
  void on_text_inserted(int position_after);
  bool on_key(guint keyval, Gdk::ModifierType state);
  void on_cursor_moved();
  bool tail_shown() const;
  void remove_tail();
  void refill(const std::string& typed);

  Gtk::Entry* m_entry = nullptr;
  AddressHistory m_history;
  Columns m_columns;
  Glib::RefPtr<Gtk::ListStore> m_store;
  Glib::RefPtr<Gtk::EntryCompletion> m_completion;
  std::vector<std::string> m_suggestions;  // for the text typed, as the list shows them
  std::string m_typed;  // with a tail shown: the text typed before it
  std::string m_tail;   // the completion appended to it, empty when none is shown
  sigc::connection m_pending_tail;     // the inline completion of the last key typed
  sigc::connection m_pending_reselect;
  bool m_completing = false;  // the box's text is being changed by the program, not typed
  SignalTies m_signals;
};

}  // namespace ormelin

// Auto-completion of the address box: a drop-down of suggestions and the best match appended
// in the box, from the addresses of this run and the file system. Nothing is stored.
#pragma once

#include "rules/address_suggestions.h"

#include <gtkmm.h>

namespace ormelin {

class AddressCompletion {
public:
  void attach(Gtk::Entry& entry);
  void remember(const std::string& address) { m_history.remember(address); }
  // Closes the drop-down list, as when the address is taken.
  void close_suggestions();

private:
  class Columns : public Gtk::TreeModel::ColumnRecord {
  public:
    Columns() { add(address); }
    Gtk::TreeModelColumn<Glib::ustring> address;
  };

  void refill(const std::string& typed);

  AddressHistory m_history;
  Columns m_columns;
  Glib::RefPtr<Gtk::ListStore> m_store;
  Glib::RefPtr<Gtk::EntryCompletion> m_completion;
  std::string m_filled_for;
};

}  // namespace ormelin

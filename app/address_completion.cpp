#include "app/address_completion.h"

namespace ormelin {

void AddressCompletion::attach(Gtk::Entry& entry) {
  m_store = Gtk::ListStore::create(m_columns);
  m_completion = Gtk::EntryCompletion::create();
  m_completion->set_model(m_store);
  m_completion->set_text_column(m_columns.address);
  m_completion->set_inline_completion(true);
  m_completion->set_popup_completion(true);
  m_completion->set_popup_single_match(true);
  m_completion->set_minimum_key_length(1);
  entry.set_completion(m_completion);
  // The store holds only what fits the text typed so far; it is refilled as the text changes.
  entry.signal_changed().connect([this, &entry] { refill(entry.get_text()); }, false);
}

void AddressCompletion::refill(const std::string& typed) {
  // Inline completion changes the text too; keep the list made for the text the user typed.
  if (!m_filled_for.empty() && typed.rfind(m_filled_for, 0) == 0 && typed.size() > m_filled_for.size() &&
      typed.find('/', m_filled_for.size()) == std::string::npos)
    return;
  m_filled_for = typed;
  m_store->clear();
  for (const auto& suggestion : address_suggestions(m_history, typed)) {
    auto row = *m_store->append();
    row[m_columns.address] = suggestion;
  }
}

}  // namespace ormelin

namespace ormelin {

void AddressCompletion::close_suggestions() {
  if (m_completion) m_completion->complete();
}

}  // namespace ormelin

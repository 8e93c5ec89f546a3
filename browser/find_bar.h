// browser/: the document services of the main window, one class each: the find bar, the
// source window, saving the page as HTML or as a web archive. They reach the page only
// through WebBrowser.
//
// FindBar: the bar under the address row that finds text on the page as one types. Enter goes
// to the next match, Shift+Enter to the previous one, both wrapping round; case is ignored.
// The bar says "N of M" or "No matches". Escape closes it and gives the focus back to the page.
#pragma once

#include "platform/web_browser.h"

#include <gtkmm.h>

#include <string>

namespace ormelin {

class FindBar : public Gtk::Box {
public:
  explicit FindBar(WebBrowser& browser);

  // Shows the bar with the focus in its entry; with no document, nothing happens.
  void open();
  void close();
  void find_next();
  void find_previous();

  Gtk::SearchEntry& entry() { return m_entry; }
  std::string status() const { return m_status.get_text(); }
  // No search or step waits for the engine's answer.
  bool settled() const { return m_waiting == 0; }

private:
  enum class Step { first, next, previous };
  void search();
  void on_text_changed();
  void step(Step step);
  void on_found(unsigned matches, unsigned current);
  void on_download_begin();
  void on_document_complete(const std::string& url);
  bool on_entry_key(guint keyval, Gdk::ModifierType state);

  WebBrowser& m_browser;
  Gtk::SearchEntry m_entry;
  Gtk::Button m_previous;
  Gtk::Button m_next;
  Gtk::Label m_status;
  Gtk::Button m_close;
  int m_waiting = 0;  // searches and steps sent to the engine and not answered yet
  bool m_select_on_answer = false;  // reopened: select the text again once the page has answered
  std::string m_searched;  // the text of the last search sent, "" when none runs
};

}  // namespace ormelin

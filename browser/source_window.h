// View Source: a window titled with the page's address that shows the page's main resource as
// the server sent it (not the document as it stands now), decoded with the page's character
// set, with line numbers, HTML highlighting and a search bar (Ctrl+F).
#pragma once

#include "rules/glib_holders.h"
#include "rules/signal_ties.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

typedef struct _GtkSourceView GtkSourceView;
typedef struct _GtkSourceBuffer GtkSourceBuffer;
typedef struct _GtkSourceSearchContext GtkSourceSearchContext;

namespace ormelin {

class SourceWindow : public Gtk::Window {
public:
  SourceWindow(const std::string& address, const std::string& source);

  std::string text() const;
  // The search bar: open it, and what it says ("N of M", "No matches").
  void open_search();
  Gtk::SearchEntry& search_entry() { return m_search_entry; }
  std::string search_status() const { return m_search_status.get_text(); }

private:
  void on_search_changed();
  void find(bool forward);
  void update_search_status();

  Gtk::Box m_box{Gtk::Orientation::VERTICAL};
  Gtk::SearchBar m_search_bar;
  Gtk::Box m_search_row{Gtk::Orientation::HORIZONTAL};
  Gtk::SearchEntry m_search_entry;
  Gtk::Label m_search_status;
  Gtk::ScrolledWindow m_scroller;
  ObjectRef<GtkSourceBuffer> m_buffer;
  GtkSourceView* m_view = nullptr;  // owned by the scroller
  ObjectRef<GtkSourceSearchContext> m_search;
  SignalTies m_signals;  // ended first, while the context is held
};

// Opens source windows for the page shown; the windows live until they are closed or the
// viewer goes.
class SourceViewer : public sigc::trackable {
public:
  SourceViewer(WebBrowser& browser);
  ~SourceViewer();

  // With no document, or when the engine cannot hand over the page's data, nothing happens.
  void show();

  bool busy() const { return m_pending > 0; }
  const std::vector<std::unique_ptr<SourceWindow>>& windows() const { return m_windows; }

private:
  void open_window(const MainResource& resource, const std::string& charset);

  WebBrowser& m_browser;
  std::vector<std::unique_ptr<SourceWindow>> m_windows;
  int m_pending = 0;
};

}  // namespace ormelin

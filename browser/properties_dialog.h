// "Properites": a window listing what the page is: title, address, type, character set, size,
// last modified and, for pages that came over TLS, the connection's certificate or the errors
// the engine found in it. Without a page it does nothing; every error is swallowed.
#pragma once

#include "platform/web_browser.h"

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ormelin {

class PropertiesDialog : public sigc::trackable {
public:
  PropertiesDialog(Gtk::Window& window, WebBrowser& browser);
  ~PropertiesDialog();
  PropertiesDialog(const PropertiesDialog&) = delete;
  PropertiesDialog& operator=(const PropertiesDialog&) = delete;

  void run();
  // The browser has yet to answer a run: the window shows on its answer.
  bool busy() const { return m_pending > 0; }

  // The rows on show, as (name, value); empty when the window is not shown.
  std::vector<std::pair<std::string, std::string>> rows() const;
  Gtk::Window* window() const { return m_dialog.get(); }

  // The rows for a page, in the order shown.
  static std::vector<std::pair<std::string, std::string>> rows_for(const WebBrowser::PageProperties& page);

private:
  void show(const WebBrowser::PageProperties& page);

  Gtk::Window& m_window;
  WebBrowser& m_browser;
  std::unique_ptr<Gtk::Window> m_dialog;
  Gtk::Grid* m_grid = nullptr;  // owned by the dialog
  std::vector<std::pair<std::string, std::string>> m_rows;
  int m_pending = 0;  // runs the browser has yet to answer
};

}  // namespace ormelin

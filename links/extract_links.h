// "Extract Links": gathers every link of the page and of all its frames, nested to any depth
// and from any site, into the links window, then shows that window modally.
#pragma once

#include "links/links_window.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <string>
#include <vector>

namespace ormelin {

// The Links list's texts from the documents' answers: depth first, a document's own links
// (only when its body is "BODY") before those of its frames, frame j before frame j + 1.
std::vector<std::string> collect_links(const FrameLinksResult& frames);

// Its answers are tied to it: one that comes after it has gone runs nothing.
class ExtractLinksCommand : public sigc::trackable {
public:
  // `owner` shows the wait cursor and owns the links window; `report_error` is the default
  // error report.
  ExtractLinksCommand(Gtk::Window& owner, WebBrowser& browser, LinksWindow::ErrorSink report_error);

  // Runs the command; does nothing while an earlier run has not ended.
  void run();
  bool running() const { return m_running; }
  LinksWindow& links_window() { return m_links; }

private:
  void show_links();
  void end(const std::string& error);

  Gtk::Window& m_owner;
  WebBrowser& m_browser;
  LinksWindow::ErrorSink m_report_error;
  LinksWindow m_links;
  bool m_running = false;
};

}  // namespace ormelin

/*
 * Runs one collection at a time: run empties the window, asks the browser for links and fills the
 * list when the answer comes. m_running stays set until end, reached when the window closes or at
 * once on an error, so a second run cannot clear the list meanwhile.
 */
#include "links/extract_links.h"

namespace ormelin {

// Keeps the order of the frames as given and leaves duplicates in.
std::vector<std::string> collect_links(const FrameLinksResult& frames) {
  std::vector<std::string> links;
  for (const auto& frame : frames.frames)
    if (frame.body_is_body) links.insert(links.end(), frame.links.begin(), frame.links.end());
  return links;
}

ExtractLinksCommand::ExtractLinksCommand(Gtk::Window& owner, WebBrowser& browser, LinksWindow::ErrorSink report_error)
    : m_owner(owner), m_browser(browser), m_report_error(report_error), m_links(owner, report_error) {}

void ExtractLinksCommand::run() {
  if (m_running) return;
  m_running = true;
  m_owner.set_cursor("wait");
  m_links.clear();
  if (!m_browser.has_document()) return show_links();  // no page yet: an empty list
  m_browser.collect_frame_links(tied_to<const FrameLinksResult&>(*this, [this](const FrameLinksResult& frames) {
    if (!frames.error.empty()) return end(frames.error);
    m_links.append(collect_links(frames));
    m_links.set_frames_left_out(frames.frames_left_out);
    show_links();
  }));
}

// The modal window shows the normal pointer; the command ends when the user closes it.
void ExtractLinksCommand::show_links() {
  m_owner.set_cursor("");
  m_links.show_modally([this] { end({}); });
}

void ExtractLinksCommand::end(const std::string& error) {
  m_owner.set_cursor("");
  // Cleared before reporting, so a run started from the error sink is not ignored.
  m_running = false;
  if (!error.empty()) m_report_error(error);
}

}  // namespace ormelin

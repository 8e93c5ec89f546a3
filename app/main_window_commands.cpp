// The commands that belong to no other feature of the window: exit, contact, the bar toggles
// and the JPEG quality.
#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "app/main_window.h"

namespace ormelin {

void MainForm::on_exit() { close(); }

void MainForm::on_contact() {
  // Handed to the desktop's mail program.
  const std::string link = std::string("mailto:") + kMakerMail + "?subject=Ormelin";
  // Without a mail program nothing would happen: the address is shown, ready to be copied.
  try {
    if (Gio::AppInfo::launch_default_for_uri(link)) return;
  } catch (const Glib::Error&) {
  }
  show_message(this, Gtk::MessageType::INFO,
               std::string("No mail program is set up on this computer. Write to ") + kMakerMail + ".", true);
}

// A link the engine does not load itself (mailto:, tel:, …) goes to the desktop's program for
// its scheme, as an argument, never through a shell; the page stays.
void MainForm::on_outside_link(const std::string& url) {
  // Typed into the address box: the box shows the page that stays.
  if (std::string(m_address_box.get_text()) == url) m_completion.show_address(m_browser.location_url());
  try {
    if (Gio::AppInfo::launch_default_for_uri(url)) return;
  } catch (const Glib::Error& error) {
    g_debug("ormelin: %s not opened: %s", url.c_str(), error.what());
  }
  const std::string scheme = url.substr(0, url.find(':'));
  // The engine's addresses are ASCII: a long one is cut anywhere.
  const std::string shown = url.size() > 200 ? url.substr(0, 200) + "\u2026" : url;
  show_message(this, Gtk::MessageType::INFO, "No program on this computer opens " + scheme + ": links (" + shown + ").",
               true);
}

// The view toggles tick themselves here, then show or hide their bar.
void MainForm::toggle_bar(const char* action, Gtk::Widget& bar) {
  const bool ticked = !action_state_bool(action);
  simple_action(action)->change_state(ticked);
  bar.set_visible(ticked);
}

// While the page is fullscreen (a video, a game) it has the whole screen: the menu, tool and
// status bars and the find bar go, and come back as the View menu has them.
void MainForm::on_page_fullscreen(bool fullscreen) {
  m_menu_bar.set_visible(!fullscreen);
  m_cool_bar.set_visible(!fullscreen && action_state_bool("toolbar"));
  m_status_bar.set_visible(!fullscreen && action_state_bool("statusbar"));
  if (fullscreen) m_find_bar.close();
}

// The ticked quality item's tag becomes the quality of the next JPEG.
void MainForm::on_jpeg_quality_chosen() {
  std::int32_t ticked = 0;
  simple_action("jpg-quality")->get_state(ticked);
  for (const std::int32_t tag : kQualityTags)
    if (tag == ticked) JpegQuality = tag;
}

}  // namespace ormelin

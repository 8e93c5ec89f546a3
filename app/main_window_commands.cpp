// The commands that belong to no other feature of the window: exit, contact, the bar toggles
// and the JPEG quality.
#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "app/main_window.h"

namespace ormelin {

void MainForm::on_exit() { close(); }

void MainForm::on_contact() {
  // Handed to the desktop's mail program; whatever it says on failure is its own.
  const std::string link = std::string("mailto:") + kMakerMail + "?subject=Ormelin";
  try {
    Gio::AppInfo::launch_default_for_uri(link);
  } catch (const Glib::Error&) {
  }
}

// The view toggles tick themselves here, then show or hide their bar.
void MainForm::toggle_bar(const char* action, Gtk::Widget& bar) {
  const bool ticked = !action_state_bool(action);
  simple_action(action)->change_state(ticked);
  bar.set_visible(ticked);
}

// The ticked quality item's tag becomes the quality of the next JPEG.
void MainForm::on_jpeg_quality_chosen() {
  std::int32_t ticked = 0;
  simple_action("jpg-quality")->get_state(ticked);
  for (const std::int32_t tag : kQualityTags)
    if (tag == ticked) JpegQuality = tag;
}

}  // namespace ormelin

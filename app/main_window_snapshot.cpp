// "Save Image": hides the page's scroll bars, asks for a file name, captures the whole page
// into it and puts the scroll bars back, on every road.
#include "app/error_report.h"
#include "app/jpeg_quality.h"
#include "app/main_window.h"
#include "capture/page_capture.h"
#include "rules/text_rules.h"

namespace ormelin {

namespace {

struct PictureFilter {
  const char* name;
  std::vector<const char*> patterns;
  const char* extension;  // added to a name typed without one while this filter is chosen
};

const PictureFilter kPictureFilters[] = {
    {"JPEG Image File (*.jpg, *.jpeg)", {"*.jpg", "*.jpeg"}, "jpg"},
    {"Bitmap Image File (*.bmp)", {"*.bmp"}, "bmp"},
    {"PNG Image File (*.png)", {"*.png"}, "png"},
};

}  // namespace

void MainForm::ToolButton1Click() {
  if (m_snapshot_running) return;
  m_snapshot_running = true;
  set_page_scrollbars(WebBrowser1, false, false, [this](const ScriptResult& result) {
    if (!result.ok) return end_snapshot(result.error);
    SaveSnapshot();
  });
}

void MainForm::SaveSnapshot() {
  if (!SavePictureDialog1) {
    SavePictureDialog1 = std::make_unique<Gtk::FileChooserDialog>(*this, "Save Image",
                                                                  Gtk::FileChooser::Action::SAVE);
    SavePictureDialog1->set_modal(true);
    SavePictureDialog1->set_resizable(true);
    SavePictureDialog1->add_button("_Cancel", Gtk::ResponseType::CANCEL);
    SavePictureDialog1->add_button("_Save", Gtk::ResponseType::ACCEPT);
    SavePictureDialog1->set_default_response(Gtk::ResponseType::ACCEPT);
    for (const auto& kind : kPictureFilters) {
      auto filter = Gtk::FileFilter::create();
      filter->set_name(kind.name);
      for (const char* pattern : kind.patterns) filter->add_pattern(pattern);
      SavePictureDialog1->add_filter(filter);
      m_picture_filters.push_back(filter);
    }
    SavePictureDialog1->set_filter(m_picture_filters.front());
    SavePictureDialog1->signal_response().connect(sigc::mem_fun(*this, &MainForm::on_save_picture_response));
  }
  // The page title as it is: characters a file name cannot hold are left for the user to see.
  SavePictureDialog1->set_current_name(WebBrowser1.location_name());
  SavePictureDialog1->present();
}

void MainForm::on_save_picture_response(int response) {
  SavePictureDialog1->hide();
  auto file = SavePictureDialog1->get_file();
  if (response != Gtk::ResponseType::ACCEPT || !file || file->get_path().empty())
    return end_snapshot({});

  std::string extension = kPictureFilters[0].extension;
  const auto chosen = SavePictureDialog1->get_filter();
  for (std::size_t i = 0; i < m_picture_filters.size(); ++i)
    if (m_picture_filters[i] == chosen) extension = kPictureFilters[i].extension;
  const std::string path = with_default_extension(file->get_path(), extension);

  set_cursor("wait");
  CaptureOptions options;
  options.jpeg_quality = JpegQuality;
  options.max_piece_bytes = max_piece_bytes_from_environment(options.max_piece_bytes);
  // The page's own scripts run the capture's steps: one that never yields must not leave the
  // command running for ever. The watchdog is bound to the window and goes with it.
  m_capture_watchdog = Glib::signal_timeout().connect_seconds(
      sigc::mem_fun(*this, &MainForm::on_capture_watchdog),
      static_cast<unsigned>(std::chrono::duration_cast<std::chrono::seconds>(options.settle_limit).count() + 120));
  m_capture = capture_page(WebBrowser1, path, options, [this](const CaptureOutcome& outcome) {
    if (outcome.ok && outcome.settle_timed_out)
      m_status_panel.set_text("The page had not finished loading its content; the picture shows it as it stood.");
    end_snapshot(outcome.ok ? std::string() : outcome.error);
  });
}

// The page does not answer, so nothing waits for it: the command ends now, and the scroll
// bars are put back whenever the page answers again.
bool MainForm::on_capture_watchdog() {
  m_capture.reset();
  set_cursor("");
  m_snapshot_running = false;
  set_page_scrollbars(WebBrowser1, true, true, [](const ScriptResult&) {});
  show_error_report(this, "The page stopped answering while it was being captured");
  return false;
}

// The scroll bars go back to the page's own setting on every road; an error is reported once
// that is done.
void MainForm::end_snapshot(const std::string& error) {
  m_capture_watchdog.disconnect();
  m_capture.reset();
  set_cursor("");
  set_page_scrollbars(WebBrowser1, true, true, [this, error](const ScriptResult& restored) {
    m_snapshot_running = false;
    if (!error.empty()) show_error_report(this, error);
    else if (!restored.ok) show_error_report(this, restored.error);
  });
}

}  // namespace ormelin

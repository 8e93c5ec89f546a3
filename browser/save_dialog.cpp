#include "browser/save_dialog.h"

namespace ormelin {

std::unique_ptr<Gtk::FileChooserDialog> make_save_dialog(Gtk::Window& parent, const std::string& title) {
  auto dialog = std::make_unique<Gtk::FileChooserDialog>(parent, title, Gtk::FileChooser::Action::SAVE);
  dialog->set_modal(true);
  dialog->set_resizable(true);
  dialog->add_button("_Cancel", Gtk::ResponseType::CANCEL);
  dialog->add_button("_Save", Gtk::ResponseType::ACCEPT);
  dialog->set_default_response(Gtk::ResponseType::ACCEPT);
  return dialog;
}

void open_dialog_in(Gtk::FileChooserDialog& dialog, const std::string& last_folder, Glib::UserDirectory kind) {
  std::string folder = last_folder;
  if (folder.empty() || !Glib::file_test(folder, Glib::FileTest::IS_DIR)) folder = Glib::get_user_special_dir(kind);
  if (folder.empty() || !Glib::file_test(folder, Glib::FileTest::IS_DIR)) folder = Glib::get_home_dir();
  try {
    dialog.set_current_folder(Gio::File::create_for_path(folder));
  } catch (const Glib::Error&) {
    // The dialog opens where GTK chooses.
  }
}

}  // namespace ormelin

#include "browser/save_dialog.h"

namespace ormelin {

std::unique_ptr<Gtk::FileChooserDialog> make_save_dialog(Gtk::Window& parent, const std::string& title) {
  auto dialog = std::make_unique<Gtk::FileChooserDialog>(parent, title, Gtk::FileChooser::Action::SAVE);
  dialog->set_modal(true);
  dialog->set_resizable(true);
  // The command keeps its dialog: a close that destroyed the window would leave it a wrapper
  // of nothing, and the command dead for the rest of the run.
  dialog->set_hide_on_close(true);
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

void ask_again(Gtk::FileChooserDialog& dialog, const std::string& chosen) {
  const std::string folder = Glib::path_get_dirname(chosen);
  // Set again only when it changed: setting it reloads the list, which a quick close cancels
  // with an error box of GTK's.
  const auto current = dialog.get_current_folder();
  if (!current || current->get_path() != folder) {
    try {
      dialog.set_current_folder(Gio::File::create_for_path(folder));
    } catch (const Glib::Error& error) {
      g_debug("save dialog: stays in its folder: %s", error.what());
    }
  }
  dialog.set_current_name(Glib::filename_display_basename(chosen));
  dialog.present();
}

bool replaces_unseen_file(const std::string& chosen, const std::string& completed) {
  return completed != chosen && Glib::file_test(completed, Glib::FileTest::EXISTS);
}

void ask_to_replace(Gtk::Window& parent, const std::string& path, sigc::trackable& owner,
                    std::function<void(bool)> answer) {
  const std::string name = Glib::filename_display_basename(path);
  const std::string folder = Glib::filename_display_basename(Glib::path_get_dirname(path));
  auto* question = new Gtk::MessageDialog(parent, "A file named \u201c" + name + "\u201d already exists.  Do you want to replace it?",
                                          false, Gtk::MessageType::QUESTION, Gtk::ButtonsType::NONE, true);
  question->set_secondary_text("The file already exists in \u201c" + folder +
                               "\u201d.  Replacing it will overwrite its contents.");
  question->add_button("_Cancel", Gtk::ResponseType::CANCEL);
  question->add_button("_Replace", Gtk::ResponseType::ACCEPT);
  question->set_default_response(Gtk::ResponseType::CANCEL);
  question->set_hide_on_close(true);
  question->signal_response().connect(
      sigc::track_object([answer = std::move(answer)](int response) { answer(response == Gtk::ResponseType::ACCEPT); },
                         owner));
  question->signal_response().connect([question](int) {
    question->hide();
    // Deleted from idle: the question is still inside its own signal emission here.
    Glib::signal_idle().connect_once([question] { delete question; });
  });
  question->present();
}

}  // namespace ormelin

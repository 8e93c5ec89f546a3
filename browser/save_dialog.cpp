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

}  // namespace ormelin

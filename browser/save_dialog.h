// The save dialog every saving command asks with: modal over the window, resizable, Cancel and
// Save (the default). GTK asks before a file is replaced.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace ormelin {

std::unique_ptr<Gtk::FileChooserDialog> make_save_dialog(Gtk::Window& parent, const std::string& title);

// Opens `dialog` in `last_folder` (where this kind of file last went in this run) when it
// still exists, else in the user's folder for such files, else in the home folder.
void open_dialog_in(Gtk::FileChooserDialog& dialog, const std::string& last_folder, Glib::UserDirectory kind);

}  // namespace ormelin

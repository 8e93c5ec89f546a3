// The save dialog every saving command asks with: modal over the window, resizable, Cancel and
// Save (the default). GTK asks before a file is replaced.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

namespace ormelin {

std::unique_ptr<Gtk::FileChooserDialog> make_save_dialog(Gtk::Window& parent, const std::string& title);

}  // namespace ormelin

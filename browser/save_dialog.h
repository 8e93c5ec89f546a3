// The save dialog every saving command asks with: modal over the window, resizable, Cancel and
// Save (the default). GTK asks before a file is replaced; a name the program completes after
// the dialog has closed is asked about here.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

namespace ormelin {

// Escape and the close button only hide the dialog, so it can be shown again.
std::unique_ptr<Gtk::FileChooserDialog> make_save_dialog(Gtk::Window& parent, const std::string& title);

// Opens `dialog` in `last_folder` (where this kind of file last went in this run) when it
// still exists, else in the user's folder for such files, else in the home folder.
void open_dialog_in(Gtk::FileChooserDialog& dialog, const std::string& last_folder, Glib::UserDirectory kind);

// Whether `completed` (the name the person chose, `chosen`, with an extension added) names a
// file the dialog's own question never saw.
bool replaces_unseen_file(const std::string& chosen, const std::string& completed);

// Shows `dialog` again after a question it asked was declined, in the folder of `chosen` and
// with its name as the person typed it.
void ask_again(Gtk::FileChooserDialog& dialog, const std::string& chosen);

// Asks, over `parent`, whether the existing file `path` may be replaced, in GTK's own words;
// `answer` gets true for "Replace", false for Cancel, Escape or the close button. It is called
// from the question's response, once, and not if `owner` has gone.
void ask_to_replace(Gtk::Window& parent, const std::string& path, sigc::trackable& owner,
                    std::function<void(bool)> answer);

}  // namespace ormelin

// The default error report and the program's other message boxes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <string>

namespace ormelin {

// The title of every message box: the application title.
std::string message_box_title();

// Shows `message` in a modal box with the error icon; the default error report adds the
// full stop by the report's text rule.
void show_error_report(Gtk::Window* parent, const std::string& message);
// `selectable`: the text can be selected and copied (an address to write to).
void show_message(Gtk::Window* parent, Gtk::MessageType type, const std::string& text, bool selectable = false);

// Runs `step`; an error it raises goes to the default error report and the program goes on.
// Returns false when the step failed.
bool run_reporting_errors(Gtk::Window* parent, const std::function<void()>& step);

}  // namespace ormelin

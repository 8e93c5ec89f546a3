/*
 * Shows messages in modal boxes without making the caller wait for an answer. show_error_report()
 * shapes the text and hands it to show_message(), and run_reporting_errors() turns a caught
 * exception into such a report. Each dialog deletes itself after its response, so callers get no
 * pointer to keep.
 */
#include "app/error_report.h"

#include "rules/text_rules.h"

#include <exception>

namespace ormelin {

std::string message_box_title() {
  const std::string name = Glib::get_application_name();
  return name.empty() ? "Ormelin" : name;
}

void show_message(Gtk::Window* parent, Gtk::MessageType type, const std::string& text, bool selectable) {
  auto* dialog = new Gtk::MessageDialog(text, false, type, Gtk::ButtonsType::OK, true);
  if (selectable)
    for (auto* child = dialog->get_message_area()->get_first_child(); child; child = child->get_next_sibling())
      if (auto* label = dynamic_cast<Gtk::Label*>(child)) label->set_selectable(true);
  if (parent) dialog->set_transient_for(*parent);
  dialog->set_title(message_box_title());
  // Closing the box only hides it, so the object lives until the response handler has it deleted.
  dialog->set_hide_on_close(true);
  dialog->signal_response().connect([dialog](int) {
    dialog->hide();
    // Deleted from idle: the dialog is still inside its own signal emission here.
    Glib::signal_idle().connect_once([dialog] { delete dialog; });
  });
  dialog->present();
}

void show_error_report(Gtk::Window* parent, const std::string& message) {
  show_message(parent, Gtk::MessageType::ERROR, error_report_text(message));
}

bool run_reporting_errors(Gtk::Window* parent, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const Glib::Error& error) {
    show_error_report(parent, error.what());
  } catch (const std::exception& error) {
    show_error_report(parent, error.what());
  }
  // Reached only after a caught error; its box may still be open when the caller gets false.
  return false;
}

}  // namespace ormelin

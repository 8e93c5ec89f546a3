// Ormelin: a small web browser whose reason to exist is the whole-page snapshot.
// Start reading at MainForm (main_window.h); the engine is reached only through platform/.
#include "app/main_window.h"

#include <gtkmm.h>

int main(int argc, char* argv[]) {
  Glib::set_application_name("Ormelin");
  auto application = Gtk::Application::create("org.quenlar.Ormelin", Gio::Application::Flags::NON_UNIQUE);
  application->signal_activate().connect([&application] {
    auto* window = new ormelin::MainForm();
    application->add_window(*window);
    ormelin::MainForm::set_accelerators(*application);
    window->signal_hide().connect([window] { delete window; });
    window->present();
  });
  // The program takes no arguments: the application object sees none.
  (void)argc;
  return application->run(1, argv);
}

// Ormelin: a small web browser whose reason to exist is the whole-page snapshot.
// Start reading at MainForm (main_window.h); the engine is reached only through platform/.
#include "app/main_window.h"
#include "app/start_options.h"

#include <gtkmm.h>

#include <cstdio>

int main(int argc, char* argv[]) {
  // The command line is read here, before GTK: `ormelin [--help | --version] [ADDRESS]`.
  const ormelin::StartOptions options = ormelin::parse_start_arguments({argv + 1, argv + argc});
  switch (options.action) {
    case ormelin::StartOptions::Action::show_help:
      std::fputs(ormelin::start_usage(), stdout);
      return 0;
    case ormelin::StartOptions::Action::show_version:
      std::puts(ormelin::version_text().c_str());
      return 0;
    case ormelin::StartOptions::Action::wrong_usage:
      std::fprintf(stderr, "ormelin: %s (see ormelin --help)\n", options.error.c_str());
      return 2;
    case ormelin::StartOptions::Action::open_window:
      break;
  }
  if (!ormelin::open_display()) return 1;
  const std::string start_address = options.address.empty() ? "" : ormelin::start_address(options.address);

  // The application id names the desktop entry and the icon that data/ installs.
  constexpr const char* kApplicationId = "org.quenlar.Ormelin";
  Glib::set_application_name("Ormelin");
  auto application = Gtk::Application::create(kApplicationId, Gio::Application::Flags::NON_UNIQUE);
  Gtk::Window::set_default_icon_name(kApplicationId);
  // The windows are destroyed when the application ends however they were closed, so that
  // work still under way (an unfinished picture, a link check, a download) ends cleanly with
  // them.
  application->signal_activate().connect([&application, &start_address] {
    ormelin::MainForm::open_window(start_address);
    ormelin::MainForm::set_accelerators(*application);
  });
  // The command line has been read above: the application object sees none of it.
  const int status = application->run(1, argv);
  ormelin::MainForm::destroy_windows();
  return status;
}

// The real main window for the benchmark programs: the application, the window on screen with
// its start page loaded, and loading a page to measure on.
#pragma once

#include "tests/gui/main_form_fixture.h"

#include <gtkmm.h>

#include <memory>
#include <string>

namespace ormelin::bench {

class BenchWindow {
public:
  BenchWindow();
  MainForm& form() { return *m_form; }
  MainFormTestAccess& access() { return m_access; }
  // Navigates to `url` and waits until its download has completed; false after `timeout_ms`.
  bool load(const std::string& url, int timeout_ms = 60000);

private:
  Glib::RefPtr<Gtk::Application> m_application;
  std::unique_ptr<MainForm> m_form;
  MainFormTestAccess m_access;
  int m_completed = 0;
};

}  // namespace ormelin::bench

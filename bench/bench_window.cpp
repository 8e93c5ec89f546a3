/*
 * Brings up the main window under a registered application and runs the main loop until pages have
 * loaded. The constructor and load share a count of completed downloads, which tells a new page's
 * completion from an earlier one's.
 */
#include "bench/bench_window.h"

namespace ormelin::bench {

namespace {

Glib::RefPtr<Gtk::Application> registered_application() {
  Glib::set_application_name("Ormelin");
  // NON_UNIQUE keeps a second process from handing over to one already running.
  auto application = Gtk::Application::create("org.quenlar.OrmelinBench", Gio::Application::Flags::NON_UNIQUE);
  application->register_application();
  return application;
}

}  // namespace

BenchWindow::BenchWindow()
    : m_application(registered_application()), m_form(std::make_unique<MainForm>()), m_access{*m_form} {
  m_application->add_window(*m_form);
  m_form->present();
  m_access.browser().signal_download_complete().connect([this] { ++m_completed; });
  ormelin::testing::pump_until([this] { return m_completed > 0 && !m_access.browser().is_loading(); }, 30000);
}

bool BenchWindow::load(const std::string& url, int timeout_ms) {
  // Read before navigating, so that only later completions count.
  const int before = m_completed;
  m_access.browser().navigate(url);
  return ormelin::testing::pump_until(
      [&] { return m_completed > before && !m_access.browser().is_loading(); }, timeout_ms);
}

}  // namespace ormelin::bench

// bench/windows: the window process's memory while windows open and close. Each round opens
// N windows on the start page beside the first one, waits until every one has drawn it, closes
// them all and prints the process's RSS and PSS once they are gone. Run it through bench/windows.
#include "app/main_window.h"
#include "tests/gui/main_form_fixture.h"
#include "tests/support/main_loop.h"

#include <gtkmm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using ormelin::testing::pump_for;
using ormelin::testing::pump_until;

// "Rss:" and "Pss:" of the whole process, in kB.
std::pair<long, long> resident_kb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  long rss = 0, pss = 0;
  for (std::string name; rollup >> name;) {
    long value = 0;
    if (name == "Rss:" && rollup >> value) rss = value;
    else if (name == "Pss:" && rollup >> value) pss = value;
  }
  return {rss, pss};
}

bool page_shown(ormelin::MainForm& form) {
  ormelin::MainFormTestAccess access{form};
  return access.browser().has_document() && !access.browser().is_loading();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5, windows = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--windows")) windows = std::atoi(argv[i + 1]);
  }
  Glib::set_application_name("Ormelin");
  auto application = Gtk::Application::create("org.quenlar.OrmelinBench", Gio::Application::Flags::NON_UNIQUE);
  application->register_application();

  ormelin::MainForm& first = ormelin::MainForm::open_window("");
  if (!pump_until([&] { return page_shown(first); }, 60000)) {
    std::fprintf(stderr, "windows: the first window did not show its start page\n");
    return 1;
  }
  const auto [start_rss, start_pss] = resident_kb();
  std::printf("windows: %d rounds of %d windows opened and closed beside the first one\n", rounds, windows);
  std::printf("%-8s %10s %10s %8s\n", "round", "RSS MB", "PSS MB", "RSS/1st");
  std::printf("%-8s %10.1f %10.1f %8s\n", "start", start_rss / 1024.0, start_pss / 1024.0, "");
  long first_round_rss = 0;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<ormelin::MainForm*> opened;
    for (int i = 0; i < windows; ++i) opened.push_back(&ormelin::MainForm::open_window(""));
    if (!pump_until([&] {
          for (auto* form : opened)
            if (!page_shown(*form)) return false;
          return true;
        }, 300000)) {
      std::fprintf(stderr, "windows: round %d: not every window showed its page\n", round);
      return 1;
    }
    for (auto* form : opened) form->close();
    if (!pump_until([] { return ormelin::MainForm::windows().size() == 1; }, 60000)) {
      std::fprintf(stderr, "windows: round %d: closed windows were not destroyed\n", round);
      return 1;
    }
    pump_for(2000);  // what the engine frees after a view goes (its web process's last words)
    const auto [rss, pss] = resident_kb();
    if (round == 1) first_round_rss = rss;
    std::printf("%-8d %10.1f %10.1f %8.2f\n", round, rss / 1024.0, pss / 1024.0,
                static_cast<double>(rss) / static_cast<double>(first_round_rss));
    std::fflush(stdout);
  }
  ormelin::MainForm::destroy_windows();
  return 0;
}

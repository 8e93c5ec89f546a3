// Print Preview's time to first page: from running the command on a served 50-page document to
// the first page drawn in the preview window. Runs the real window on the display it is given;
// prints each run and the median. Run by bench/preview [--runs N] [--pages N].
#include "bench/bench_window.h"
#include "browser/print_preview_window.h"
#include "tests/gui/main_form_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace ormelin;
using Clock = std::chrono::steady_clock;

namespace {

// Searches GTK's own list of toplevels, since the bench holds no pointer to the preview. The first
// visible one wins; null means none is shown yet.
PrintPreviewWindow* shown_preview() {
  for (Gtk::Window* window : Gtk::Window::list_toplevels())
    if (auto* preview = dynamic_cast<PrintPreviewWindow*>(window); preview && preview->get_visible()) return preview;
  return nullptr;
}

std::string paged_document(int pages) {
  std::string body = "<!doctype html><title>Paged</title><body>";
  for (int page = 1; page <= pages; ++page) {
    // The first section carries no break, so N pages need N - 1 of them: with --pages 3, the
    // breaks come before pages 2 and 3.
    body += std::string(page > 1 ? "<section style='break-before:page'>" : "<section>") + "<h1>Page " +
            std::to_string(page) + "</h1>";
    for (int line = 0; line < 20; ++line)
      body += "<p>Line " + std::to_string(line) + " of page " + std::to_string(page) +
              ": the quick brown fox jumps over the lazy dog.</p>";
    body += "</section>";
  }
  return body + "</body>";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int pages = 50;
  // Options are read as name and value pairs, so a last name left without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--pages")) pages = std::atoi(argv[i + 1]);
  }
  ormelin::testing::TestServer server;
  server.add("/paged", {200, "text/html; charset=utf-8", paged_document(pages)});
  ormelin::bench::BenchWindow window;
  MainForm& form = window.form();
  if (!window.load(server.url("/paged"))) {
    std::fprintf(stderr, "the document did not load\n");
    return 1;
  }

  std::vector<double> times;
  for (int run = 1; run <= runs; ++run) {
    bool drawn = false;
    int page_count = 0;
    // Taken before the command runs, so work done inside activate_action() counts too.
    const auto start = Clock::now();
    Clock::time_point shown_at;
    form.activate_action("win.print-preview");
    sigc::connection first;
    ormelin::testing::pump_until([&] {
      // The window may not exist yet when the command returns, so each check looks for it until
      // the handler is connected; from then on the checks just read `drawn`.
      if (!first.connected()) {
        if (PrintPreviewWindow* preview = shown_preview()) {
          shown_at = Clock::now();
          page_count = preview->page_count();
          first = preview->signal_first_page_drawn().connect([&] { drawn = true; });
        }
      }
      return drawn;
    }, 120000);
    const auto end = Clock::now();
    // The handler writes to this round's `drawn`, so it has to go before that variable does.
    first.disconnect();
    if (!drawn) {
      std::fprintf(stderr, "run %d: no page was drawn\n", run);
      return 1;
    }
    const double seconds = std::chrono::duration<double>(end - start).count();
    times.push_back(seconds);
    std::printf("run %d: %d pages, window after %.3f s, first page drawn after %.3f s\n", run, page_count,
                std::chrono::duration<double>(shown_at - start).count(), seconds);
    // The next round would otherwise find this window still visible and connect to it; the pump
    // afterwards gives the closing time to take effect.
    if (PrintPreviewWindow* preview = shown_preview()) preview->close();
    ormelin::testing::pump_for(300);
  }
  std::sort(times.begin(), times.end());
  // The upper middle value after sorting: index 2 for 5 runs, and also index 2 for 4.
  std::printf("median time to first page (%d pages, %d runs): %.3f s\n", pages, runs, times[times.size() / 2]);
  return 0;
}

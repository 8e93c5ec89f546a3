// Time to save a 2 MB page as HTML and as a web archive, in the real window: from accepting
// the save dialog to the file being in place, median of --runs saves each. A report, not a
// test. Run through bench/page_saving (it builds this and starts a private display).
#include "bench/bench_window.h"
#include "tests/support/test_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using ormelin::testing::pump_until;
using Clock = std::chrono::steady_clock;

// About `size` bytes of windows-1252 markup: paragraphs with accented letters, a few
// characters the set lacks (as references), and a little structure.
std::string big_page(std::size_t size) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"windows-1252\"><title>Big page</title></head><body>\n";
  for (int i = 0; page.size() < size; ++i)
    page += "<p class=\"p" + std::to_string(i % 7) + "\">Paragraph " + std::to_string(i) +
            ": caf\xE9 cr\xE8me br\xFBl\xE9" "e, na\xEFve fa\xE7" "ade, \x80 5, &#337; &#8364;. "
            "<a href=\"/l/" + std::to_string(i) + "\">link</a> <em>more text</em> to fill the line.</p>\n";
  return page + "</body></html>\n";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::size_t size = 2 * 1024 * 1024;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[++i]));
    else if (std::string(argv[i]) == "--bytes") size = std::stoul(argv[++i]);
  }
  ormelin::testing::TestServer server;
  const std::string page = big_page(size);
  server.add("/big", {200, "text/html; charset=windows-1252", page});
  ormelin::testing::TestFolder folder;

  ormelin::bench::BenchWindow window;
  ormelin::MainForm* form = &window.form();
  ormelin::MainFormTestAccess& access = window.access();
  if (!window.load(server.url("/big"))) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }

  auto& saving = access.page_saving();
  auto save = [&](const char* command, const std::string& path) -> double {
    form->activate_action(std::string("win.") + command);
    pump_until([&] { return saving.dialog() && saving.dialog()->get_visible(); }, 10000);
    saving.dialog()->set_current_name(path);
    pump_until([&] { auto f = saving.dialog()->get_file(); return f && f->get_path() == path; }, 10000);
    const auto start = Clock::now();
    saving.dialog()->response(Gtk::ResponseType::ACCEPT);
    pump_until([&] { return !saving.running(); }, 300000);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!std::filesystem::exists(path)) return -1;
    return seconds;
  };

  std::printf("page: %zu bytes (windows-1252), %d runs each\n", page.size(), runs);
  for (const char* command : {"save-html", "save-mht"}) {
    std::vector<double> times;
    std::uintmax_t written = 0;
    for (int run = 0; run < runs; ++run) {
      const std::string path = folder.file(std::string(command) + "-" + std::to_string(run) + (command[5] == 'h' ? ".html" : ".mht"));
      const double seconds = save(command, path);
      if (seconds < 0) {
        std::printf("%s: FAILED (no file)\n", command);
        return 1;
      }
      written = std::filesystem::file_size(path);
      times.push_back(seconds);
    }
    std::printf("%s: median %.3f s (min %.3f, max %.3f), file %ju bytes\n", command, median(times),
                *std::min_element(times.begin(), times.end()), *std::max_element(times.begin(), times.end()), written);
  }
  form->hide();
  return 0;
}

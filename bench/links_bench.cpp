// bench/links: Extract Links on a page of 10,000 links in 20 frames from two sites (time from the
// command to the first frame of the links window showing them), and the link check of 1,000
// links on loopback. Run it through bench/links.
#include "bench/bench_window.h"
#include "tests/support/main_loop.h"
#include "tests/support/test_server.h"

#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using ormelin::testing::pump_until;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so the caller's order survives the sort. An even count gives the upper middle
// value: 1, 2, 3, 4 yields 3. Needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, frames = 20, links = 10000, checks = 1000;
  // Options come in name and value pairs; an unknown pair is skipped, and so is a last name
  // without a value.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--links")) links = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--frames")) frames = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--checks")) checks = std::atoi(argv[i + 1]);
  }
  ormelin::testing::TestServer first, second;  // two ports: every other frame is of another site
  std::string page = "<!DOCTYPE html><html><body>";
  // Whole division: 10000 links in 20 frames give 500 each, but 10 in 3 give 3 each, 9 in all.
  // Later counts therefore use per_frame * frames, not links.
  const int per_frame = links / frames;
  for (int f = 0; f < frames; ++f) {
    std::string body = "<!DOCTYPE html><html><body>";
    for (int l = 0; l < per_frame; ++l)
      body += "<a href=\"/target/" + std::to_string(f) + "/" + std::to_string(l) + "\">link " + std::to_string(l) + "</a> ";
    body += "</body></html>";
    // The page itself comes from the first server, so the odd frames are cross-origin to it:
    // another port is another origin.
    auto& server = f % 2 ? second : first;
    server.add("/frame" + std::to_string(f), {200, "text/html", body});
    page += "<iframe src=\"" + server.url("/frame" + std::to_string(f)) + "\"></iframe>";
  }
  page += "</body></html>";
  first.add("/page", {200, "text/html", page});
  first.add("/ok", {200, "text/plain", "ok"});

  ormelin::bench::BenchWindow bench_window;
  ormelin::MainForm* form = &bench_window.form();
  ormelin::MainFormTestAccess& access = bench_window.access();
  if (!bench_window.load(first.url("/page"))) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  // Lets work left over from loading run before the first timing starts.
  ormelin::testing::pump_for(500);

  ormelin::LinksWindow& window = access.extract_links().links_window();
  std::vector<double> harvests;
  for (int run = 0; run < runs; ++run) {
    bool painted = false;
    const auto start = Clock::now();
    form->activate_action("win.links");
    pump_until([&] { return window.get_mapped(); }, 60000);
    // Being mapped does not yet mean a frame has come, so the clock runs on until the window's
    // next frame tick. Returning false removes the callback after that one call.
    window.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) { painted = true; return false; });
    pump_until([&] { return painted; }, 10000);
    harvests.push_back(seconds_since(start));
    // Checked after the time is taken, so counting costs the measurement nothing; a harvest of the
    // wrong size ends the program, as its time would not be comparable.
    if (window.count() != per_frame * frames) {
      std::fprintf(stderr, "harvest found %d links, expected %d\n", window.count(), per_frame * frames);
      return 1;
    }
    window.close();
    // The same window serves every run. Were it still showing, the next run's wait for it to be
    // mapped would end at once and time nothing.
    pump_until([&] { return !window.get_visible(); });
    ormelin::testing::pump_for(200);
  }
  std::printf("harvest: %d links in %d frames to the links window showing them: median %.3f s over %d runs (min %.3f, max %.3f)\n",
              per_frame * frames, frames, median(harvests), runs, *std::min_element(harvests.begin(), harvests.end()),
              *std::max_element(harvests.begin(), harvests.end()));

  // The check: `checks` links to one loopback server, one after the other.
  form->activate_action("win.links");
  pump_until([&] { return window.get_mapped(); }, 60000);
  // Opening the window harvested the page's links again; they are dropped so that the check covers
  // only the addresses appended below.
  window.clear();
  std::vector<std::string> texts;
  // The query makes each address different, while the path stays the one whose requests are
  // counted.
  for (int i = 0; i < checks; ++i) texts.push_back(first.url("/ok") + "?n=" + std::to_string(i));
  window.append(texts);
  // The server's count runs on from its start, so the report prints the difference.
  const int before = first.requests("/ok");
  const auto start = Clock::now();
  window.check_links();
  pump_until([&] { return !window.checking(); }, 600000);
  const double took = seconds_since(start);
  int marked = 0;
  for (int i = 0; i < window.count(); ++i) marked += window.marked(i);
  // Seconds become milliseconds a link: 2.5 s for 1000 links prints 2.50.
  std::printf("check: %d links on loopback in %.3f s (%.2f ms a link), %d marked, %d requests seen\n", checks, took,
              1000.0 * took / checks, marked, first.requests("/ok") - before);
  window.close();
  ormelin::testing::pump_for(100);
  form->hide();
  return 0;
}

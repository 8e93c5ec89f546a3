// ormelin-snap: the whole-page capture for scripts. Loads a page in the same engine as the
// browser, in a window nobody sees, and writes the picture; see snap_usage() for the interface.
//
// Order matters here: the signal handlers come first, then the checks that need nothing
// started, then the helper processes (each in its own process group, ending with the command),
// then GTK and the engine.
#include "cli/batch_run.h"
#include "cli/interrupt_signals.h"
#include "cli/private_bus.h"
#include "cli/serve_main.h"
#include "cli/snap_address.h"
#include "cli/snap_job.h"
#include "cli/snap_options.h"
#include "cli/virtual_display.h"
#include "image/image_writer.h"

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace ormelin;

// The command's own lines go here: standard error as it was given. Unless --verbose, the
// process's standard error (inherited by every process the engine starts) goes to /dev/null,
// so the libraries' chatter does not mix with the command's messages.
int g_say_fd = STDERR_FILENO;

void say(const std::string& line) {
  const std::string text = "ormelin-snap: " + line + "\n";
  [[maybe_unused]] const auto written = ::write(g_say_fd, text.data(), text.size());
}

void keep_standard_error_for_own_lines() {
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved < 0 || null_fd < 0) return;
  ::dup2(null_fd, STDERR_FILENO);
  ::close(null_fd);
  g_say_fd = saved;
}

}  // namespace

int main(int argc, char** argv) {
  InterruptSignals::install();

  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "serve")
    return serve_main({arguments.begin() + 1, arguments.end()}, g_say_fd, keep_standard_error_for_own_lines);
  if (uses_capture_service(arguments)) return remote_main(arguments, g_say_fd);
  const SnapParse parsed = parse_snap_arguments(arguments);
  if (!parsed.options) {
    std::fprintf(stderr, "ormelin-snap: %s\nTry 'ormelin-snap --help'.\n", parsed.error.c_str());
    return 2;
  }
  SnapOptions options = *parsed.options;
  if (options.help) {
    std::fputs(snap_usage(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("ormelin-snap " ORMELIN_VERSION);
    return 0;
  }
  std::vector<SnapTarget> targets;
  if (const std::string error = load_snap_pages(options, targets); !error.empty()) {
    say(error);
    return 2;
  }
  // What can be refused without loading anything is refused now (in a run of many pages, each
  // page refuses its own).
  if (targets.size() == 1) {
    const std::string file = targets.front().file;
    const std::string forced = snap_forced_type(options, file);
    if (!image_type_for_file_name(forced.empty() ? file : "picture." + forced)) {
      say("Cannot save \"" + file + "\": the picture can be saved as " + supported_image_types_text() +
          "; choose a name with one of these extensions.");
      return 1;
    }
    const SnapAddress address = resolve_snap_address(targets.front().url);
    if (!address.error.empty()) {
      say(address.error);
      return 1;
    }
  }
  if (!options.verbose) keep_standard_error_for_own_lines();

  // A private display keeps the window off the user's screen; an existing one serves when
  // Xvfb is missing. A private bus keeps parallel runs apart and ends with the command.
  const SnapScale scale = snap_scale(options.scale);
  VirtualDisplay display;
  if (const std::string error = display.start(); !error.empty()) {
    if (InterruptSignals::received()) return say("interrupted"), 1;
    if (!has_display()) return say(error), 1;
  }
  PrivateBus bus;
  bus.start();  // without dbus-daemon, the desktop's own bus serves
  if (InterruptSignals::received()) return say("interrupted"), 1;

  // Nothing of this process is ever looked at: software drawing starts faster than setting up
  // GL on a virtual display. A user's own choice is kept.
  setenv("GSK_RENDERER", "cairo", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The display's scale is the command's own (--scale), never one the environment brought: it
  // is what the page sees as devicePixelRatio, and the picture's size follows from it.
  setenv("GDK_SCALE", std::to_string(scale.display).c_str(), 1);
  // Nor are accessibility and desktop settings, which cost start-up time.
  setenv("GTK_A11Y", "none", 0);
  setenv("GSETTINGS_BACKEND", "memory", 0);

  // No application object: it would register on the session bus, which is not needed here.
  if (!gtk_init_check()) return say("cannot open the display"), 1;
  Gtk::init_gtkmm_internals();
  if (InterruptSignals::received()) return say("interrupted"), 1;

  auto loop = Glib::MainLoop::create();
  int status = 1;
  {
    SnapViewPool views(options);
    BatchRun job(
        options, targets,
        [&views](const SnapOptions& page, std::function<void(const PageOutcome&)> done,
                 std::function<void()> released) {
          return std::make_unique<SnapJob>(page, views, say, std::move(done), std::move(released));
        },
        [&] { loop->quit(); }, g_say_fd);
    auto watch = Glib::signal_io().connect(
        [&job](Glib::IOCondition) {
          job.interrupt();
          return false;
        },
        InterruptSignals::fd(), Glib::IOCondition::IO_IN);
    job.start();
    if (InterruptSignals::received()) job.interrupt();
    loop->run();
    watch.disconnect();
    status = job.status();
  }
  return status;
}

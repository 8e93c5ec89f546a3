// The run of the pages in the engine program: the display, the bus, GTK and the engine, then
// the selectors checked and the pages captured.
#include "snap/engine/engine_run.h"

#include "process/interrupt_signals.h"
#include "process/private_bus.h"
#include "platform/web_browser.h"
#include "process/virtual_display.h"
#include "snap/batch_run.h"
#include "snap/engine/selector_check.h"
#include "snap/engine/snap_job.h"
#include "snap/engine/snap_view.h"

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <csignal>
#include <unistd.h>

namespace ormelin {

namespace {

// The end of a run that a signal stopped before any page started.
int interrupted(const SnapVoice& voice) {
  voice.say("interrupted");
  return 128 + InterruptSignals::received();
}

}  // namespace

int run_engine_pages(SnapOptions options, const std::vector<SnapTarget>& targets,
                     const SplitStart& start, const SnapVoice& voice) {
  if (!options.verbose) voice.keep_quiet();
  // A reader of standard output or of a FIFO that goes away is a failed page, not the end of
  // the command.
  ::signal(SIGPIPE, SIG_IGN);

  // A private display keeps the window off the user's screen; an existing one serves when
  // Xvfb is missing. A private bus keeps parallel runs apart and ends with the command.
  const SnapScale scale = snap_scale(options.scale);
  VirtualDisplay display;
  const std::string error = start.display_fd >= 0 ? display.use(start.display_fd) : display.start();
  if (!error.empty()) {
    if (InterruptSignals::received()) return interrupted(voice);
    if (!has_display()) return voice.say(error), 1;
  }
  PrivateBus bus;
  // Without dbus-daemon, the desktop's own bus serves.
  if (start.bus_fd >= 0) bus.use(start.bus_fd);
  else bus.start();
  if (InterruptSignals::received()) return interrupted(voice);

  set_engine_environment(scale.display);

  // No application object: it would register on the session bus, which is not needed here.
  if (!gtk_init_check()) return voice.say("cannot open the display"), 1;
  Gtk::init_gtkmm_internals();
  if (InterruptSignals::received()) return interrupted(voice);
  // The pages are strangers': one that eats memory ends alone, not with the machine.
  WebBrowser::limit_page_memory(static_cast<unsigned>(options.page_memory_mb));

  SnapViewPool views(options);
  return capture_pages(views, options, targets, voice, {InterruptSignals::fd(), InterruptSignals::received});
}

int capture_pages(SnapViewPool& views, const SnapOptions& options, const std::vector<SnapTarget>& targets,
                  const SnapVoice& voice, const CaptureInterrupt& interrupt) {
  auto loop = Glib::MainLoop::create();
  int status = 1;
  {
    std::unique_ptr<BatchRun> job;
    auto watch = Glib::signal_io().connect(
        [&](Glib::IOCondition) {
          if (!interrupt.received()) return true;  // nothing that ends the run yet
          if (job) job->interrupt();
          else loop->quit();
          return false;
        },
        interrupt.fd, Glib::IOCondition::IO_IN | Glib::IOCondition::IO_HUP);

    // The selectors are checked by the engine before the first page loads.
    std::string selector_error;
    if (SelectorCheck::needed(options)) {
      SelectorCheck check(options, views, [&](const std::string& error) {
        selector_error = error;
        loop->quit();
      });
      loop->run();
    }
    if (interrupt.received()) {
      watch.disconnect();
      voice.say("interrupted");
      return 128 + interrupt.received();
    }
    if (!selector_error.empty()) {
      watch.disconnect();
      voice.say(selector_error);
      return 2;
    }

    job = std::make_unique<BatchRun>(
        options, targets,
        [&views, &voice](const SnapOptions& page, std::function<void(const PageOutcome&)> done,
                 std::function<void()> released) {
          return std::make_unique<SnapJob>(page, views, voice.say, std::move(done), std::move(released));
        },
        [&] { loop->quit(); }, voice.say_fd);
    job->start();
    if (interrupt.received()) job->interrupt();
    loop->run();
    watch.disconnect();
    status = job->status();
    job.reset();
  }
  // Interrupted: the status says by what, as a shell reports a command a signal ended (a
  // signal that came once every page was written changed nothing).
  if (interrupt.received() && status != 0) return 128 + interrupt.received();
  return status;
}

}  // namespace ormelin

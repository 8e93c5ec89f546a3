// The capture service's worker, in the engine program: its display, bus, GTK and engine, and
// the service answering on the socket its command bound.
#include "serve/engine/serve_worker.h"

#include "process/interrupt_signals.h"
#include "process/private_bus.h"
#include "process/virtual_display.h"
#include "platform/web_browser.h"
#include "serve/engine/serve_service.h"
#include "snap/engine/snap_view.h"

#include <gtkmm.h>
#include <gtkmm/init.h>

#include <filesystem>
#include <unistd.h>

namespace ormelin {

int run_serve_worker(const ServeSettings& settings, const ServeWorkerStart& start, const SnapVoice& voice) {
  if (!settings.defaults.verbose) voice.keep_quiet();

  VirtualDisplay display;
  if (const std::string error = display.start(); !error.empty()) {
    if (InterruptSignals::received()) return voice.say("interrupted"), 1;
    if (!has_display()) return voice.say(error), 1;
  }
  PrivateBus bus;
  bus.start();
  if (InterruptSignals::received()) return voice.say("interrupted"), 1;
  set_engine_environment(snap_scale(settings.defaults.scale).display);
  if (!gtk_init_check()) return voice.say("cannot open the display"), 1;
  Gtk::init_gtkmm_internals();
  // The pages are strangers': one that eats memory fails alone, and the next request is served.
  WebBrowser::limit_page_memory(static_cast<unsigned>(settings.defaults.page_memory_mb));

  auto loop = Glib::MainLoop::create();
  CaptureService service(settings, start, voice.say, [&loop] { loop->quit(); });
  if (const std::string error = service.start(); !error.empty()) return voice.say(error), 1;
  auto watch = Glib::signal_io().connect(
      [&service](Glib::IOCondition) {
        char bytes[16];
        [[maybe_unused]] const auto got = ::read(InterruptSignals::fd(), bytes, sizeof bytes);
        service.stop();
        return true;
      },
      InterruptSignals::fd(), Glib::IOCondition::IO_IN);
  if (InterruptSignals::received()) service.stop();
  loop->run();
  watch.disconnect();
  // The command killed outright (this worker then ends as for SIGTERM) leaves its folder here.
  if (::getppid() != start.command) {
    std::error_code ignored;
    std::filesystem::remove_all(start.folder, ignored);
  }
  return service.failed() ? 1 : 0;
}

}  // namespace ormelin

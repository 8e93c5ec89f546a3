// ormelin-snap: the whole-page capture for scripts. Loads a page in the same engine as the
// browser, in a window nobody sees, and writes the picture; see snap_usage() for the interface.
//
// Order matters here: the signal handlers come first, then the checks that need nothing
// started, then the split into the command and its worker (process_group_split.h: the worker
// is the engine program, snap_main.h, which runs this main again, from the top, with the
// page list the command read), then, in the worker, its helper processes (each in its own
// process group, ending with the command), GTK and the engine (snap/engine/engine_run.cpp).
#include "cli/snap_main.h"

#include "process/interrupt_signals.h"
#include "process/private_bus.h"
#include "process/process_group_split.h"
#include "process/virtual_display.h"
#include "process/warm_socket.h"
#include "rules/glib_holders.h"
#include "serve/serve_main.h"
#include "snap/batch_run.h"
#include "snap/remote_run.h"
#include "snap/snap_address.h"
#include "snap/snap_options.h"
#include "snap/snap_run_checks.h"
#include "snap/warm_client.h"

#include <cerrno>
#include <csignal>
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
  const std::string text = "ormelin-snap: " + one_line(line) + "\n";
  [[maybe_unused]] const auto written = ::write(g_say_fd, text.data(), text.size());
}

// The end of a run that a signal stopped before any page started.
int interrupted() {
  say("interrupted");
  return 128 + InterruptSignals::received();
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

namespace ormelin {

int snap_main(int argc, char** argv, const SnapProgram& program) {
  InterruptSignals::install();
  SplitStart start = take_split_start();

  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (!arguments.empty() && arguments.front() == "serve")
    return serve_main(argv, program.engine_program(), {arguments.begin() + 1, arguments.end()},
                      SnapVoice{g_say_fd, say, keep_standard_error_for_own_lines}, program.run_serve_worker);
  if (!arguments.empty() && arguments.front() == "warm-engine") {
    if (!program.run_warm_engine) {
      say("warm-engine is a command of the engine program (" + program.engine_program() + ")");
      return 2;
    }
    return program.run_warm_engine({arguments.begin() + 1, arguments.end()},
                                   engine_build_identity(ORMELIN_VERSION, program.engine_program()),
                                   SnapVoice{g_say_fd, say, keep_standard_error_for_own_lines});
  }
  if (uses_capture_service(arguments)) return remote_main(arguments, g_say_fd);
  const SnapParse parsed = parse_snap_arguments(arguments);
  if (!parsed.options) {
    const std::string text = "ormelin-snap: " + one_line(parsed.error) + "\nTry 'ormelin-snap --help'.\n";
    std::fputs(text.c_str(), stderr);
    return 2;
  }
  SnapOptions options = *parsed.options;
  if (options.help) {
    // In one write: a reader that stops at the first line (grep -q, head -1) has it all
    // before it goes, so the help never ends in a broken pipe.
    const std::string usage = snap_usage();
    for (std::size_t done = 0; done < usage.size();) {
      const ssize_t written = ::write(STDOUT_FILENO, usage.data() + done, usage.size() - done);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return 1;
      done += static_cast<std::size_t>(written);
    }
    return 0;
  }
  if (options.version) {
    std::puts("ormelin-snap " ORMELIN_VERSION);
    return 0;
  }
  std::string keep_warm_error;
  const int keep_warm = keep_warm_seconds(options, keep_warm_error);
  if (!keep_warm_error.empty()) {
    say(keep_warm_error);
    return 2;
  }
  std::vector<SnapTarget> targets;
  std::vector<std::string> inputs;
  if (const std::string error = load_snap_pages(options, targets, inputs, &start.page_list);
      !error.empty()) {
    if (InterruptSignals::received()) return interrupted();
    say(error);
    return 2;
  }
  // What can be refused without loading anything is refused now: pictures named twice or
  // named after the files the run reads, names without a picture type (in a run of many
  // pages, a page whose address cannot be loaded refuses itself).
  for (const auto& target : targets) {
    const SnapAddress address = resolve_snap_address(target.url);
    if (address.uri.rfind("file:", 0) != 0) continue;
    if (target.url.rfind("file:", 0) != 0) {
      inputs.push_back(target.url);  // a path, named as the user gave it
    } else if (const OwnedChars path{g_filename_from_uri(address.uri.c_str(), nullptr, nullptr)}) {
      inputs.emplace_back(path.get());
    }
  }
  if (const std::string error = check_snap_outputs(options, targets, inputs); !error.empty()) {
    say(error);
    return 2;
  }
  if (targets.size() == 1) {
    const SnapAddress address = resolve_snap_address(targets.front().url);
    if (!address.error.empty()) {
      say(address.error);
      return 1;
    }
  }
  if (InterruptSignals::received()) return interrupted();

  // The user's warm engine takes the whole run when it is there (or asked for), and the
  // run's files and lines are what they are here (snap/warm_client.h).
  if (!start.worker) {
    const WarmRun warm{arguments,
                       start.page_list,
                       keep_warm,
                       snap_scale(options.scale).display,
                       program.engine_program(),
                       engine_build_identity(ORMELIN_VERSION, program.engine_program()),
                       options.verbose,
                       say,
                       options.page_memory_mb};
    if (const std::optional<int> status = run_in_warm_engine(warm)) return *status;
  }

  // From here on the run is a worker's in a process group of its own (see
  // process_group_split.h); this process only passes signals on and waits.
  if (!start.worker) {
    // The worker's display and bus start first, and come up while the worker loads.
    VirtualDisplay display;
    PrivateBus bus;
    const WorkerHelpers helpers{display.launch(), bus.launch(), [&] {
                                  bus.ask_to_end();
                                  display.ask_to_end();
                                  bus.stop();
                                  display.stop();
                                }};
    if (const int status = split_from_terminal_group(program.engine_program(), argv, start.page_list, helpers); status >= 0) return status;
  }

  // The engine's part: in the command, the engine program takes over (no worker could be
  // started).
  return program.run_pages(argv, options, targets, start, SnapVoice{g_say_fd, say, keep_standard_error_for_own_lines});
}

}  // namespace ormelin

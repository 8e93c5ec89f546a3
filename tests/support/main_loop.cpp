/*
 * Drives GLib's default main context from test code, so that sources in this process keep running
 * while a test waits. The waits here come down to one polling loop that stops on a condition or a
 * deadline. Running a command builds on it: a child watch records the exit, while the loop's
 * condition collects stderr and may send a signal. The last functions read /proc, and gdb where
 * found, to describe processes left over.
 */
#include "tests/support/main_loop.h"

#include <glib.h>

#include <csignal>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace ormelin::testing {

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Never blocks in GLib, as a wait for the next source could outlast the deadline; it sleeps 2
    // ms only when nothing was dispatched.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pump_for(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // The extra second leaves the condition, not the timeout, to end the wait.
  pump_until([&] { return std::chrono::steady_clock::now() >= until; }, milliseconds + 1000);
}

namespace {

gboolean note_ran(gpointer ran) {
  *static_cast<bool*>(ran) = true;
  // Removes the source after one run, as `ran` points to a local of the waiting function.
  return G_SOURCE_REMOVE;
}

}  // namespace

void pump_past_idles() {
  bool ran = false;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, note_ran, &ran, nullptr);
  pump_until([&] { return ran; });
}

void pump_past_timeouts(int milliseconds) {
  bool ran = false;
  // Idle priority ranks below GLib's default timeout priority, so default timeouts that are ready
  // at the same moment are dispatched first.
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(milliseconds), note_ran, &ran, nullptr);
  pump_until([&] { return ran; }, milliseconds + 20000);
}

int run_command(const std::vector<std::string>& argv, std::string* error_output, int timeout_ms) {
  // A callback that returns 0 asks for no signal, so the command runs to its end or the timeout.
  return run_command(argv, error_output, timeout_ms, [] { return 0; });
}

int run_command(const std::vector<std::string>& argv, std::string* error_output, int timeout_ms,
                const std::function<int()>& while_running, bool own_group, int* wait_status, int* child) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  gint error_fd = -1;
  GError* error = nullptr;
  // The child must not be reaped by GLib's spawn code, or the watch below could not get its
  // status. The setup function runs in the child before the command starts, so the new group is in
  // place from the outset.
  if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH),
                                own_group ? [](gpointer) { setpgid(0, 0); } : GSpawnChildSetupFunc(nullptr),
                                nullptr, &pid, nullptr, nullptr, &error_fd, &error)) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot run " + argv[0] + ": " + text);
  }
  if (child) *child = pid;
  struct State {
    int status = -1;
    bool exited = false;
  } state;
  // The callback runs only while the main loop turns, so `state` changes during pump_until and
  // needs no lock.
  g_child_watch_add(pid,
                    [](GPid child, gint status, gpointer data) {
                      auto* s = static_cast<State*>(data);
                      s->status = status;
                      s->exited = true;
                      g_spawn_close_pid(child);
                    },
                    &state);
  GIOChannel* channel = g_io_channel_unix_new(error_fd);
  // Without this flag, draining an empty pipe would block and stop the main loop until the child
  // wrote or closed stderr.
  g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
  std::string collected;
  auto drain = [&] {
    gchar buffer[4096];
    gsize got = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL && got > 0)
      collected.append(buffer, got);
  };
  bool signalled = false;
  const bool finished = pump_until(
      [&] {
        // Emptied on every turn, since a child that fills the pipe would block on writing and
        // never exit.
        drain();
        // Once the exit is recorded the process id is no longer ours to signal, so the callback is
        // not asked again.
        if (!signalled && !state.exited) {
          if (const int signal_number = while_running()) {
            // A negative id addresses the whole process group, which setpgid gave the child's own
            // id.
            kill(own_group ? -pid : pid, signal_number);
            signalled = true;
          }
        }
        return state.exited;
      },
      timeout_ms);
  // Picks up what was written between the last drain and the exit.
  drain();
  g_io_channel_shutdown(channel, FALSE, nullptr);
  g_io_channel_unref(channel);
  if (error_output) *error_output = collected;
  if (!finished) {
    kill(pid, SIGKILL);
    // Turns the loop again so the watch can reap the killed child and write to `state` while it
    // still exists. On this path `wait_status` is left untouched.
    pump_until([&] { return state.exited; }, 5000);
    return -1;
  }
  if (wait_status) *wait_status = state.status;
  // An exit code of 3 returns 3, while a command ended by a signal returns -1, the same as a
  // timeout; `wait_status` tells these apart.
  return g_spawn_check_wait_status(state.status, nullptr) ? 0
         : WIFEXITED(state.status) ? WEXITSTATUS(state.status) : -1;
}

namespace {

// A file of /proc whose process may end while it is read: libstdc++'s file buffer throws on
// the read error (ESRCH) that then comes; such a process has nothing to tell.
std::string read_proc_file(const std::filesystem::path& path) {
  try {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace

std::vector<std::string> processes_with_environment(const std::string& marker) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == std::to_string(getpid())) continue;
    const std::string environment = read_proc_file(entry.path() / "environ");
    // Entries in environ end with a NUL, so matching it too keeps A=1 from finding A=10. The
    // second test accepts a marker at the very end with no NUL after it. A file that could not be
    // read is empty and does not match a non-empty marker.
    if (environment.find(marker + '\0') == std::string::npos &&
        (environment.size() < marker.size() || environment.compare(environment.size() - marker.size(), marker.size(), marker) != 0))
      continue;
    std::string command = read_proc_file(entry.path() / "cmdline");
    // Arguments in cmdline are separated by NULs, which would be unreadable in a message.
    for (char& c : command) if (c == '\0') c = ' ';
    found.push_back(name + " " + command);
  }
  return found;
}

std::string where_process_waits(const std::string& process) {
  // Takes the id from the front of an entry: "1234 sleep 60" gives "1234".
  const std::string pid = process.substr(0, process.find(' '));
  std::istringstream status_file(read_proc_file("/proc/" + pid + "/status"));
  std::string described, line;
  while (std::getline(status_file, line))
    if (line.rfind("State:", 0) == 0 || line.rfind("Threads:", 0) == 0) described += line + "; ";
  std::string output;
  const std::vector<std::string> gdb = {"gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt 12"};
  gchar* debugger = g_find_program_in_path("gdb");
  if (debugger) {
    gchar* out = nullptr;
    std::vector<char*> args;
    for (const auto& arg : gdb) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Blocks until gdb ends, without turning the main loop. Of its output only thread headings and
    // stack frames are kept, each cut to 160 characters.
    if (g_spawn_sync(nullptr, args.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &out, nullptr, nullptr, nullptr) && out) {
      std::istringstream lines(out);
      while (std::getline(lines, line))
        if (line.rfind("#", 0) == 0 || line.rfind("Thread", 0) == 0) output += "\n  " + line.substr(0, 160);
    }
    g_free(out);
  }
  g_free(debugger);
  return described + output;
}

}  // namespace ormelin::testing

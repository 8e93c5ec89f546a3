// Turning the GTK main loop from a test while the engine works.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ormelin::testing {

// Runs the main loop until `done` is true or `timeout_ms` has passed; returns `done()`.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 20000);
void pump_for(int milliseconds);

// Witnesses for tests that prove something did not happen. GLib runs sources of one priority
// in the order they became ready, so once a source of ours has run, every source that was due
// before it has had its turn:
// - pump_past_idles: every idle queued before the call (at the default idle priority) has run;
// - pump_past_timeouts: every timeout due within `milliseconds` of the call has run.
void pump_past_idles();
void pump_past_timeouts(int milliseconds);

// Runs a command, turning the main loop meanwhile (so in-process servers answer); returns
// its exit status and fills `error_output` with what it wrote to stderr.
int run_command(const std::vector<std::string>& argv, std::string* error_output = nullptr,
                int timeout_ms = 120000);

// The same, with `while_running` called as the main loop turns; it may return a signal number
// to send to the command (once), or 0. With `own_group`, the command starts a process group
// of its own and the signal goes to the whole group, as a terminal's Ctrl+C does.
// `wait_status`, when given, gets the status as waitpid() gave it (to tell a signal's end).
// `child`, when given, holds the command's process id from its start.
int run_command(const std::vector<std::string>& argv, std::string* error_output, int timeout_ms,
                const std::function<int()>& while_running, bool own_group = false, int* wait_status = nullptr,
                int* child = nullptr);

// Processes whose environment holds `marker` (NAME=VALUE), as "pid command line" lines: to
// find what a command started and left behind.
std::vector<std::string> processes_with_environment(const std::string& marker);

// For a failure message about a process that should have ended (an entry of the list above):
// its state and, where gdb is installed, where each of its threads is waiting.
std::string where_process_waits(const std::string& process);

}  // namespace ormelin::testing

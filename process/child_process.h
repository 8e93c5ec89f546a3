// The helper processes ormelin-snap starts (its display, its message bus): each in a process
// group of its own, so that a Ctrl+C meant for the command does not reach them before the
// command has cleaned up, and each ends when the command ends, even when it is killed.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ormelin {

class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` (looked up in PATH) with standard output and error on /dev/null and
  // `keep_fd` (if not -1) left open. Returns an empty string, or why it could not start
  // (ENOENT: "not installed").
  std::string start(const std::vector<std::string>& argv, int keep_fd = -1);
  // Starts a program that writes one line to a descriptor once it is ready (its display
  // number, its address): `argv_for(fd)` names that descriptor in the program's arguments.
  // The line goes to `line`; empty when none came within `timeout_ms` (the process is then
  // stopped). Returns as start() does.
  std::string start_and_read_line(const std::function<std::vector<std::string>(int fd)>& argv_for, int timeout_ms,
                                  std::string& line);
  // The same without waiting for the line: it comes through `line_fd` (closed on exec), to be
  // read with read_child_line(), maybe by another process.
  std::string start_with_line(const std::function<std::vector<std::string>(int fd)>& argv_for, int& line_fd);
  // Ends the process group (SIGTERM, then SIGKILL after a moment) and reaps the process.
  void stop();
  // Sends the SIGTERM of stop() without waiting: several processes then end side by side.
  void ask_to_end();
  bool running() const { return m_pid > 0; }
  // Hands the process over to whoever this process becomes (an exec'd program that adopts it):
  // its pid, which this object forgets without ending it.
  pid_t release() {
    const pid_t pid = m_pid;
    m_pid = -1;
    return pid;
  }
  // Takes over a child of this process that release() handed on.
  void adopt(pid_t pid) {
    stop();
    m_pid = pid;
  }

private:
  pid_t m_pid = -1;
  bool m_asked = false;  // SIGTERM sent
};

// Reads what `fd` delivers up to its first newline, waiting at most `timeout_ms` and giving
// up at once when an interrupting signal arrives. Empty when nothing complete came.
std::string read_child_line(int fd, int timeout_ms);

}  // namespace ormelin

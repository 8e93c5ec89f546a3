// The helper processes ormelin-snap starts (its display, its message bus): each in a process
// group of its own, so that a Ctrl+C meant for the command does not reach them before the
// command has cleaned up, and each ends when the command ends, even when it is killed.
#pragma once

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
  // Ends the process group (SIGTERM, then SIGKILL after a moment) and reaps the process.
  void stop();
  bool running() const { return m_pid > 0; }

private:
  pid_t m_pid = -1;
};

// Reads what `fd` delivers up to its first newline, waiting at most `timeout_ms` and giving
// up at once when an interrupting signal arrives. Empty when nothing complete came.
std::string read_line_from_child(int fd, int timeout_ms);

}  // namespace ormelin

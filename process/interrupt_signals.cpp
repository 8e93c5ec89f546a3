/*
 * Turns signals into state that ordinary code can check: the handler records the first ending
 * signal in an atomic and writes each signal's number to a pipe that poll() can watch. install()
 * must come before wake_on_stop(), which adds SIGTSTP to the same handler.
 */
#include "process/interrupt_signals.h"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ormelin {

namespace {

std::atomic<int> g_received{0};
int g_pipe[2] = {-1, -1};

extern "C" void on_interrupt(int signal_number) {
  int expected = 0;
  // Swaps only from 0, so SIGINT followed by SIGTERM still reads as SIGINT.
  if (signal_number != SIGTSTP) g_received.compare_exchange_strong(expected, signal_number);
  const char byte = static_cast<char>(signal_number);
  const int saved = errno;
  [[maybe_unused]] const auto written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void InterruptSignals::install() {
  // Non-blocking, so a full pipe cannot hang the handler.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
}

void InterruptSignals::wake_on_stop() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTSTP, &action, nullptr);
}

int InterruptSignals::received() { return g_received.load(); }

int InterruptSignals::fd() { return g_pipe[0]; }

}  // namespace ormelin

/*
 * Copies a staged file to an output through a state machine run by main-loop callbacks. An idle
 * callback opens the source, starts the time limit and attaches a writability watch to the output,
 * retrying on a timer while a FIFO has no reader. Each wake-up then refills the shared buffer if
 * it is empty and makes one write. Success, failure and timeout all end in the same place, which
 * disconnects the callbacks before reporting; the descriptors stay open until destruction.
 */
#include "snap/picture_delivery.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ormelin {

namespace {

constexpr unsigned kRetryMilliseconds = 50;

// Shared by the whole process and read when the idle callback runs, not at construction, so it
// must still be set by then.
int g_standard_output = STDOUT_FILENO;

}  // namespace

void PictureDelivery::set_standard_output(int fd) { g_standard_output = fd; }

std::string PictureDelivery::opened_path(const std::string& file) {
  // With descriptor 9 set, "/dev/stdout" becomes "/proc/self/fd/9". "-" is not mapped because it
  // is written to directly, never opened.
  if (g_standard_output != STDOUT_FILENO && (file == "/dev/stdout" || file == "/dev/fd/1" || file == "/proc/self/fd/1"))
    return "/proc/self/fd/" + std::to_string(g_standard_output);
  return file;
}

bool PictureDelivery::is_passed_on(const std::string& file) {
  if (file == "-") return true;
  struct stat info {};
  // stat follows links, so the kind of the final target decides. A path that does not exist yet
  // gives false.
  return ::stat(opened_path(file).c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

PictureDelivery::PictureDelivery(std::string staged, std::string target, std::chrono::milliseconds limit,
                                 std::function<void(const std::string&)> done)
    : m_staged(std::move(staged)), m_target(std::move(target)), m_limit(limit), m_done(std::move(done)),
      m_buffer(1 << 16) {
  // Started from the main loop: the owner hears of the outcome only after this returns.
  m_begin = Glib::signal_idle().connect([this] {
    m_in = ::open(m_staged.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_in < 0) {
      finish("cannot read the picture back: " + std::string(std::strerror(errno)));
      return false;
    }
    // Armed before the target is opened, so waiting for a reader counts too. The minimum of 1
    // keeps a negative limit from turning into a huge unsigned one.
    m_bound = Glib::signal_timeout().connect(
        [this] {
          finish("nothing read the picture from " + name() + " within the page's --timeout");
          return false;
        },
        static_cast<unsigned>(std::max<long long>(1, m_limit.count())));
    if (m_target == "-") {
      m_out = g_standard_output;
      m_io = Glib::signal_io().connect(sigc::mem_fun(*this, &PictureDelivery::on_writable), m_out,
                                       Glib::IOCondition::IO_OUT | Glib::IOCondition::IO_ERR |
                                           Glib::IOCondition::IO_HUP);
    } else if (try_open()) {
      m_retry = Glib::signal_timeout().connect(sigc::mem_fun(*this, &PictureDelivery::try_open), kRetryMilliseconds);
    }
    return false;
  });
}

PictureDelivery::~PictureDelivery() {
  m_begin.disconnect();
  m_retry.disconnect();
  m_io.disconnect();
  m_bound.disconnect();
  if (m_in >= 0) ::close(m_in);
  if (m_own_out && m_out >= 0) ::close(m_out);
}

std::string PictureDelivery::name() const { return m_target == "-" ? "standard output" : "\"" + m_target + "\""; }

// Opens the target without waiting: a FIFO nobody reads yet refuses (ENXIO) and is tried
// again shortly. True while it should be tried again.
bool PictureDelivery::try_open() {
  m_out = ::open(opened_path(m_target).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (m_out < 0) {
    if (errno == ENXIO || errno == EINTR) return true;
    finish("Cannot save \"" + m_target + "\": " + std::strerror(errno));
    return false;
  }
  m_own_out = true;
  m_io = Glib::signal_io().connect(sigc::mem_fun(*this, &PictureDelivery::on_writable), m_out,
                                   Glib::IOCondition::IO_OUT | Glib::IOCondition::IO_ERR | Glib::IOCondition::IO_HUP);
  return false;
}

bool PictureDelivery::on_writable(Glib::IOCondition) {
  // Standard output is shared with whoever started the command and stays as it was given
  // (blocking): at most PIPE_BUF bytes a turn, which a pipe with room takes whole.
  const std::size_t most = m_own_out ? m_buffer.size() : PIPE_BUF;
  // Refilled only once drained, so a partial write loses nothing. A 200000-byte picture takes
  // reads of 65536 three times, then 3392, then 0, which marks the end.
  if (m_start == m_end && !m_read_all) {
    const ssize_t got = ::read(m_in, m_buffer.data(), m_buffer.size());
    if (got < 0) {
      if (errno == EINTR) return true;
      finish("cannot read the picture back: " + std::string(std::strerror(errno)));
      return false;
    }
    m_start = 0;
    m_end = static_cast<std::size_t>(got);
    if (got == 0) m_read_all = true;
  }
  if (m_start == m_end && m_read_all) {
    finish({});
    return false;
  }
  // One write per wake-up: a second could block on standard output, whose room was only checked
  // once.
  const ssize_t put = ::write(m_out, m_buffer.data() + m_start, std::min(most, m_end - m_start));
  if (put < 0) {
    if (errno == EINTR || errno == EAGAIN) return true;
    finish("Cannot save " + (m_target == "-" ? std::string("to standard output") : "\"" + m_target + "\"") + ": " +
           std::strerror(errno));
    return false;
  }
  m_start += static_cast<std::size_t>(put);
  return true;
}

void PictureDelivery::finish(const std::string& error) {
  m_begin.disconnect();
  m_retry.disconnect();
  m_io.disconnect();
  m_bound.disconnect();
  // The callback is moved to a local because it may destroy this object; no member may be touched
  // after it.
  if (auto done = std::move(m_done)) done(error);
}

}  // namespace ormelin

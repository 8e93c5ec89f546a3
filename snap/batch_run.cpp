#include "snap/batch_run.h"

#include "snap/batch_list.h"
#include "process/interrupt_signals.h"
#include "snap/picture_delivery.h"
#include "rules/glib_holders.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace ormelin {

namespace {

bool read_whole(std::istream& in, std::string& text) {
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads `fd` to its end, waiting in poll() beside the signals that end the command, so that a
// list nobody writes (a FIFO, a pipe from a slow program) never holds the command against a
// Ctrl+C. 0, or the errno of the failure (EINTR: a signal arrived).
int read_interruptibly(int fd, std::string& text) {
  char buffer[1 << 16];
  for (;;) {
    if (InterruptSignals::received()) return EINTR;
    pollfd fds[2] = {{fd, POLLIN, 0}, {InterruptSignals::fd(), POLLIN, 0}};
    const int ready = ::poll(fds, InterruptSignals::fd() >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (fds[1].revents & POLLIN) return EINTR;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// A --javascript value that is meant as a file rather than code: one word that ends in ".js"
// or holds a "/" ("setup.js", "./scripts/setup", "/tmp/a.js").
bool names_a_script_file(const std::string& value) {
  if (value.find_first_of(" \t\r\n;(){}=\"'`") != std::string::npos) return false;
  return value.find('/') != std::string::npos ||
         (value.size() > 3 && value.compare(value.size() - 3, 3, ".js") == 0);
}

std::string format_seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return text;
}

}  // namespace

std::string load_snap_pages(SnapOptions& options, std::vector<SnapTarget>& targets,
                            std::vector<std::string>& inputs, std::optional<std::string>* page_list) {
  targets = options.targets;
  if (!options.batch_list.empty()) {
    std::string text;
    if (page_list && *page_list) {
      text = **page_list;
      if (options.batch_list != "-") inputs.push_back(options.batch_list);
    } else if (options.batch_list == "-") {
      if (const int error = read_interruptibly(STDIN_FILENO, text); error != 0)
        return error == EINTR ? "interrupted" : "cannot read the page list from standard input";
    } else {
      // Opened without waiting for a writer, which a FIFO would otherwise do in open().
      const int fd = ::open(options.batch_list.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      int error = fd < 0 ? errno : read_interruptibly(fd, text);
      if (fd >= 0) ::close(fd);
      if (error == EINTR) return "interrupted";
      if (error != 0) return "cannot read the page list " + options.batch_list + ": " + std::strerror(error);
      inputs.push_back(options.batch_list);
    }
    if (page_list) *page_list = text;
    const BatchList list = parse_batch_list(text);
    if (!list.error.empty())
      return (options.batch_list == "-" ? std::string("standard input") : options.batch_list) + ", " + list.error;
    targets.insert(targets.end(), list.targets.begin(), list.targets.end());
  }
  // A --javascript value that names a file is that file's script.
  for (auto& script : options.javascript) {
    if (script.find('\n') != std::string::npos || !Glib::file_test(script, Glib::FileTest::IS_REGULAR)) {
      if (names_a_script_file(script))
        return "--javascript " + script + ": " +
               (Glib::file_test(script, Glib::FileTest::EXISTS) ? "not a file" : "no such file");
      continue;
    }
    inputs.push_back(script);
    std::ifstream in(script, std::ios::binary);
    std::string code;
    if (!in || !read_whole(in, code)) return "cannot read the script " + script + ": " + std::strerror(errno);
    script = code;
  }
  if (std::string error = check_snap_targets(options, targets); !error.empty()) return error;
  if (!targets.empty()) {
    options.url = targets.front().url;
    options.file = targets.front().file;
  }
  return {};
}

BatchRun::BatchRun(SnapOptions options, std::vector<SnapTarget> targets, PageJobFactory make_job,
                   std::function<void()> quit, int message_fd)
    : m_options(std::move(options)), m_targets(std::move(targets)), m_make_job(std::move(make_job)),
      m_quit(std::move(quit)), m_message_fd(message_fd) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  m_jobs = m_options.jobs > 0 ? static_cast<std::size_t>(m_options.jobs) : cores;
  m_jobs = std::clamp<std::size_t>(m_jobs, 1, std::max<std::size_t>(1, m_targets.size()));
  m_progress = m_targets.size() > 1 && !m_options.quiet && isatty(m_message_fd);
}

BatchRun::~BatchRun() {
  m_running.clear();  // unfinished pictures are removed with their jobs
  if (!m_staging.empty()) {
    if (GDir* dir = g_dir_open(m_staging.c_str(), 0, nullptr)) {
      while (const char* name = g_dir_read_name(dir)) g_remove((m_staging + "/" + name).c_str());
      g_dir_close(dir);
    }
    g_rmdir(m_staging.c_str());
  }
}

void BatchRun::start() {
  if (m_targets.empty()) {
    m_quit_sent = true;
    Glib::signal_idle().connect_once(m_quit);
    return;
  }
  start_more();
}

void BatchRun::interrupt() {
  if (m_interrupted) return;
  m_interrupted = true;
  // Each job reports its end, which may remove it from the list: walk a copy of the jobs.
  std::vector<PageJob*> jobs;
  for (const auto& running : m_running) jobs.push_back(running->job.get());
  for (PageJob* job : jobs) job->interrupt();
  // Pictures being passed on stop too.
  std::vector<std::size_t> delivering;
  for (const auto& running : m_running)
    if (running->delivery) delivering.push_back(running->index);
  for (const std::size_t index : delivering) on_delivered(index, "interrupted");
  if (m_running.empty() && !m_quit_sent) {
    m_quit_sent = true;
    Glib::signal_idle().connect_once(m_quit);
  }
}

void BatchRun::start_more() {
  // Up to --jobs pages in views, and as many more whose views have gone on while their files
  // are being written: a file slower to write than the next page is to draw (a huge PNG) holds
  // its view's next page back instead of piling pictures up in memory.
  const auto in_views = [this] {
    return static_cast<std::size_t>(
        std::count_if(m_running.begin(), m_running.end(), [](const auto& running) { return running->holds_view; }));
  };
  while (!m_interrupted && in_views() < m_jobs && m_running.size() < 2 * m_jobs && m_next < m_targets.size()) {
    const std::size_t index = m_next++;
    const SnapTarget& target = m_targets[index];
    auto running = std::make_unique<Running>();
    running->index = index;
    running->started = std::chrono::steady_clock::now();
    SnapOptions page = m_options;
    page.url = target.url;
    page.file = target.file;
    page.format = snap_forced_type(m_options, target.file);
    if (PictureDelivery::is_passed_on(target.file)) {
      if (m_staging.empty()) {
        ErrorHolder error;
        const OwnedChars folder(g_dir_make_tmp("ormelin-snap-XXXXXX", error.out()));
        const int error_number = errno;
        if (!folder) {
          // Named after the folder the user chose ($TMPDIR), not the name made up in it.
          PageOutcome outcome;
          outcome.error = std::string("cannot make a temporary folder in ") + g_get_tmp_dir() + ": " +
                          std::strerror(error_number);
          on_page_done(index, outcome);
          continue;
        }
        m_staging = folder.get();
      }
      // The staged file's name carries the type the picture is written in.
      const auto dot = target.file.find_last_of("./");
      const std::string type = !page.format.empty() ? page.format
                               : dot != std::string::npos && target.file[dot] == '.' ? target.file.substr(dot + 1)
                                                                                     : std::string();
      running->staged = m_staging + "/picture-" + std::to_string(index) + "." + type;
      page.file = running->staged;
    }
    Running* raw = running.get();
    m_running.push_back(std::move(running));
    raw->job = m_make_job(
        page, [this, index](const PageOutcome& outcome) { on_page_done(index, outcome); },
        [this, index] { on_view_released(index); });
    raw->job->start();
  }
  show_progress();
}

void BatchRun::on_view_released(std::size_t index) {
  for (auto& running : m_running)
    if (running->index == index) running->holds_view = false;
  start_more();
}

void BatchRun::on_page_done(std::size_t index, const PageOutcome& reported) {
  PageOutcome outcome = reported;
  const SnapTarget& target = m_targets[index];
  auto found = std::find_if(m_running.begin(), m_running.end(),
                            [index](const auto& running) { return running->index == index; });
  if (found != m_running.end() && !(*found)->staged.empty()) {
    Running& running = **found;
    // The staging file is the command's own business: the user reads the name they gave.
    const std::string shown = target.file == "-" ? "standard output" : target.file;
    for (std::size_t at; (at = outcome.error.find(running.staged)) != std::string::npos;)
      outcome.error.replace(at, running.staged.size(), shown);
    if (outcome.ok && !m_interrupted) {
      // Passed on through the main loop, within what is left of the page's time bound.
      const auto left = std::chrono::seconds(m_options.timeout_seconds) -
                        (std::chrono::steady_clock::now() - running.started);
      running.outcome = outcome;
      running.holds_view = false;
      running.delivery = std::make_unique<PictureDelivery>(
          running.staged, target.file, std::chrono::duration_cast<std::chrono::milliseconds>(left),
          [this, index](const std::string& error) { on_delivered(index, error); });
      return;
    }
  }
  report(index, outcome);
}

void BatchRun::on_delivered(std::size_t index, const std::string& error) {
  auto found = std::find_if(m_running.begin(), m_running.end(),
                            [index](const auto& running) { return running->index == index; });
  if (found == m_running.end()) return;
  PageOutcome outcome = (*found)->outcome;
  if (!error.empty()) {
    outcome.ok = false;
    outcome.error = error;
  }
  report(index, outcome);
}

void BatchRun::report(std::size_t index, const PageOutcome& reported) {
  PageOutcome outcome = reported;
  const SnapTarget& target = m_targets[index];
  auto found = std::find_if(m_running.begin(), m_running.end(),
                            [index](const auto& running) { return running->index == index; });
  double seconds = 0;
  if (found != m_running.end()) {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - (*found)->started).count();
    if (!(*found)->staged.empty()) g_remove((*found)->staged.c_str());
    // The job (or the delivery) is still on the stack of its own report: it goes once that
    // has returned.
    auto* finished = found->release();
    m_running.erase(found);
    Glib::signal_idle().connect_once([finished] { delete finished; });
  }

  const bool many = m_targets.size() > 1;
  ++m_finished;
  if (!m_options.quiet)
    for (const auto& warning : outcome.warnings)
      line("ormelin-snap: warning: " + (many ? target.url + ": " : std::string()) + warning);
  if (outcome.ok) {
    if (many && !m_options.quiet)
      line("ok " + target.file + " " + std::to_string(outcome.width) + "x" + std::to_string(outcome.height) + " " +
           format_seconds(seconds));
  } else {
    ++m_failed;
    line("ormelin-snap: " + (many ? target.url + ": " : std::string()) + outcome.error);
  }

  start_more();
  if (m_running.empty() && (m_next >= m_targets.size() || m_interrupted) && !m_quit_sent) {
    if (m_progress_shown) write_text("\r\033[K");
    m_quit_sent = true;
    // A page may end before the main loop runs (a bad address): the loop quits once it does.
    Glib::signal_idle().connect_once(m_quit);
  }
}

void BatchRun::write_text(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(m_message_fd, text.data() + done, text.size() - done);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<std::size_t>(written);
  }
}

void BatchRun::line(const std::string& text) {
  write_text((m_progress_shown ? "\r\033[K" : "") + one_line(text) + "\n");
  m_progress_shown = false;
  show_progress();
}

void BatchRun::show_progress() {
  if (!m_progress || m_finished >= m_targets.size()) return;
  const std::string progress = "[" + std::to_string(m_finished) + "/" + std::to_string(m_targets.size()) + "] " +
                               std::to_string(m_failed) + " failed, " + std::to_string(m_running.size()) +
                               " under way";
  if (m_progress_shown && progress == m_progress_text) return;  // the line already says so
  write_text("\r\033[K" + progress);
  m_progress_text = progress;
  m_progress_shown = true;
}

}  // namespace ormelin

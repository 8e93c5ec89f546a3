// The pages of one ormelin-snap run: up to --jobs of them captured at once, each in a view of
// its own on the one display and engine, each page's outcome reported on its own line.
#pragma once

#include "snap/picture_delivery.h"
#include "snap/snap_options.h"

#include <glibmm.h>

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace ormelin {

struct PageOutcome {
  bool ok = false;
  std::string error;  // why the page failed, ready to show
  int width = 0, height = 0;
  std::vector<std::string> warnings;
  bool timed_out = false;  // the page's time bound (--timeout) ended it
  bool too_large = false;  // its picture was over --max-picture-bytes
};

// One page being captured. It reports through the `done` it was made with, exactly once, and
// may call its `released` first: its view is free for the next page while it finishes its file.
class PageJob {
public:
  virtual ~PageJob() = default;
  virtual void start() = 0;
  virtual void interrupt() = 0;  // ends the page at once; `done` reports "interrupted"
};

using PageJobFactory = std::function<std::unique_ptr<PageJob>(
    const SnapOptions& page, std::function<void(const PageOutcome&)> done, std::function<void()> released)>;

// Reads the --batch list (a file, or standard input for "-") and the --javascript files into
// `options`, puts every page to capture into `targets` and the files read into `inputs`.
// Returns the error to show, "interrupted" when a signal ended the reading, or "".
// A --javascript value that looks like a file's name (one word ending in ".js" or holding a
// "/") must be an existing file.
// With `page_list`: a list already read is taken from there instead of read again, and a list
// read is kept there.
std::string load_snap_pages(SnapOptions& options, std::vector<SnapTarget>& targets,
                            std::vector<std::string>& inputs, std::optional<std::string>* page_list = nullptr);

class BatchRun {
public:
  // The outcome lines go to `message_fd` (standard error as the command was given it).
  BatchRun(SnapOptions options, std::vector<SnapTarget> targets, PageJobFactory make_job,
           std::function<void()> quit, int message_fd);
  ~BatchRun();
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  void start();
  // Ends the pages under way and starts no more.
  void interrupt();
  // 0 when every page was written, else 1.
  int status() const { return m_failed == 0 && m_finished == m_targets.size() ? 0 : 1; }

private:
  struct Running {
    std::size_t index;
    std::unique_ptr<PageJob> job;
    std::chrono::steady_clock::time_point started;
    std::string staged;  // the picture for standard output, a FIFO or a device, until passed on
    PageOutcome outcome;  // the page's, while its picture is being passed on
    std::unique_ptr<PictureDelivery> delivery;
    bool holds_view = true;  // false once only its file is still being written
  };

  void start_more();
  void on_view_released(std::size_t index);
  void on_page_done(std::size_t index, const PageOutcome& outcome);
  void on_delivered(std::size_t index, const std::string& error);
  void report(std::size_t index, const PageOutcome& outcome);
  void line(const std::string& text);
  void write_text(const std::string& text);
  void show_progress();

  SnapOptions m_options;
  std::vector<SnapTarget> m_targets;
  PageJobFactory m_make_job;
  std::function<void()> m_quit;
  int m_message_fd;
  std::size_t m_jobs = 1;
  std::size_t m_next = 0;
  std::size_t m_finished = 0;
  std::size_t m_failed = 0;
  bool m_interrupted = false;
  bool m_quit_sent = false;
  bool m_progress = false;       // a progress line is kept on the terminal
  bool m_progress_shown = false;
  std::string m_progress_text;   // what the progress line says now
  std::string m_staging;         // folder for the pictures that are passed on (PictureDelivery)
  std::vector<std::unique_ptr<Running>> m_running;
};

}  // namespace ormelin

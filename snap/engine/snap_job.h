// One page captured by ormelin-snap: loads the page in a window nobody looks at, prepares it as
// the options ask, captures it into the file and reports how it went, all within the page's
// time bound.
#pragma once

#include "capture/page_capture.h"
#include "capture/page_preparation.h"
#include "snap/batch_run.h"
#include "snap/snap_options.h"
#include "snap/engine/snap_view.h"

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ormelin {

// The job's callbacks are tied to it (sigc::trackable): its view may go back to the pool and
// answer after the job has gone.
class SnapJob : public PageJob, public sigc::trackable {
public:
  // `say` writes one line of the command's own to the user (the timing lines); `done` gets the
  // page's outcome, once.
  // The page is loaded in a view from `views`, which gets it back when the page ended as pages
  // do: as soon as the engine has drawn it, while the file is still being written (`released`
  // then runs).
  SnapJob(const SnapOptions& options, SnapViewPool& views, std::function<void(const std::string&)> say,
          std::function<void(const PageOutcome&)> done, std::function<void()> released = {});
  ~SnapJob() override;

  void start() override;
  // A signal asked the command to end: the capture ends now and leaves no file.
  void interrupt() override { finish("interrupted", ViewAfter::end); }

private:
  // What becomes of the view when the page ends: a view whose page hung, crashed or was
  // interrupted is not trusted with another page.
  enum class ViewAfter { reuse, end };

  void connect_view();
  void disconnect_view();
  void load();
  void replace_view();
  void navigate();
  bool abandon_slow_requests();
  void on_load_failed(const std::string& url, const std::string& error);
  void on_loaded();
  void capture(const std::optional<PixelBox>& box);
  void on_captured(const CaptureOutcome& outcome);
  void release_view(ViewAfter after);
  void finish(const std::string& error, ViewAfter after = ViewAfter::reuse);
  // `handler` as an engine callback that does nothing once this job has gone.
  template <class Argument, class Handler>
  sigc::slot<void(const Argument&)> tied(Handler handler) {
    return sigc::track_object(std::move(handler), *this);
  }

  SnapOptions m_options;
  std::string m_uri;
  std::function<void(const std::string&)> m_say;
  std::function<void(const PageOutcome&)> m_done;
  std::function<void()> m_released;
  PageOutcome m_outcome;
  SnapViewPool& m_views;
  std::unique_ptr<SnapView> m_view;
  std::vector<sigc::connection> m_view_signals;
  sigc::connection m_load_start;
  // The page before may still be leaving the view (it comes from the pool while that page leaves
  // it): what the view reports is not this page's until make_ready() has answered.
  bool m_leaving = true;
  bool m_view_released = false;  // the view went back to the pool or was ended
  bool m_reload = false;    // the load was lost with the engine's network process: made again
  bool m_reloaded = false;  // once only
  sigc::connection m_timeout;
  sigc::connection m_abandon;  // gives up the page's slowest requests after --settle
  bool m_abandoning = false;    // the load was stopped here: its failure is not the page's
  std::string m_status_error;   // the server refused the page (4xx, 5xx)
  sigc::connection m_page_left;  // the page is being prepared: leaving it ends the job
  // Held until the job goes (never reset inside its own answer).
  std::unique_ptr<PreparationRun> m_preparation;
  std::unique_ptr<CaptureRun> m_capture;
  std::string m_load_error;
  bool m_capturing = false;
  bool m_scrollbars_hidden = false;                    // the page answered that step
  std::optional<std::optional<PixelBox>> m_prepared_box;  // set once the preparation answered
  bool m_done_reported = false;
  std::chrono::steady_clock::time_point m_started, m_loaded, m_prepared;  // for the timing line
};

}  // namespace ormelin

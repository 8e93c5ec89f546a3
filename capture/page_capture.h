// The whole-page capture: settles the page, takes the engine's full-document picture (in
// pieces when the page is too large for one) and streams it into an image writer. Shared by
// the "Save Image" command and the ormelin-snap command.
#pragma once

#include "platform/web_browser.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ormelin {

struct CaptureOptions {
  int jpeg_quality = 90;
  // How long to wait for lazy content, images and web fonts before capturing as the page stands.
  std::chrono::milliseconds settle_limit{10000};
  // Largest piece asked of the engine in one snapshot; the engine's own limit is 2 GiB.
  long long max_piece_bytes = 512LL << 20;
};

struct CaptureOutcome {
  bool ok = false;
  std::string error;          // ready to show: names the file and the cause
  bool settle_timed_out = false;
  int width = 0;
  int height = 0;
  int pieces = 0;
  double settle_seconds = 0;
  double capture_seconds = 0;  // snapshots and pixel transfer
  double encode_seconds = 0;   // writing the file
};

struct Capture;

// A capture in flight, owned by whoever started it. Destroying it (or abandon()) ends the
// capture at once: its unfinished file is removed and `done` will not run.
class CaptureRun {
public:
  explicit CaptureRun(std::weak_ptr<Capture> capture) : m_capture(std::move(capture)) {}
  ~CaptureRun() { abandon(); }
  CaptureRun(const CaptureRun&) = delete;
  CaptureRun& operator=(const CaptureRun&) = delete;
  void abandon();

private:
  std::weak_ptr<Capture> m_capture;
};

// Captures the page shown in `browser` into `path` (type by extension). `done` runs exactly
// once, unless the browser is destroyed or the run abandoned first. Restores the page's scroll
// position and any temporary styles on every road.
std::unique_ptr<CaptureRun> capture_page(WebBrowser& browser, const std::string& path,
                                         const CaptureOptions& options,
                                         std::function<void(const CaptureOutcome&)> done);

// Largest piece from the environment (ORMELIN_MAX_PIECE_BYTES), for tests of the piecewise
// capture; otherwise `fallback`.
long long max_piece_bytes_from_environment(long long fallback);

// Sets the body's inline overflowX/overflowY: "" when the flag is true (the page's own
// setting), "hidden" when false. Each value is set through its own lookup of the body.
void set_page_scrollbars(WebBrowser& browser, bool horizontal, bool vertical,
                         std::function<void(const ScriptResult&)> done);

}  // namespace ormelin

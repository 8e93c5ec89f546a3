// The whole-page capture: settles the page, takes the engine's full-document picture (in
// pieces when the page is too large for one) and streams it into an image writer on a thread
// of its own. Shared by the "Save Image" command and the ormelin-snap command. The page is
// measured in its CSS pixels; the picture has as many pixels as the engine draws for them (the
// display's scale times the page zoom: twice as many each way on a scale-2 monitor).
#pragma once

#include "image/cropping_writer.h"
#include "platform/web_browser.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ormelin {

// What the user reads when the page was left while its picture was being taken.
inline constexpr const char* kPageChangedMessage =
    "The page changed while its picture was being taken; nothing was saved.";
// The capture's check of its own picture found rows the engine did not draw
// (capture/drawn_bands.h); followed by the rows.
inline constexpr const char* kNotDrawnMessage = "Part of the page was not drawn";
inline constexpr const char* kPageStoppedAnsweringMessage =
    "The page stopped answering while its picture was being taken; nothing was saved.";

struct CaptureOptions {
  int jpeg_quality = 90;
  // How long to wait for lazy content, images and web fonts before capturing as the page stands.
  std::chrono::milliseconds settle_limit{10000};
  // Largest piece asked of the engine in one snapshot; the engine's own limit is 2 GiB.
  long long max_piece_bytes = 512LL << 20;
  // A step that makes no progress for this long (beyond the settle limit while settling) means
  // the page stopped answering: the capture ends. Time spent making progress never counts.
  std::chrono::milliseconds stall_limit{60000};
  // Called on the main thread now and then with the share of the picture written, 0 to 1.
  std::function<void(double)> progress;
  // The picture's type as an extension ("jpg", "png" or "bmp"); empty: the file name's own.
  std::string type;
  // Only this part of the page (its CSS pixels, from its top left corner); empty: all of it.
  std::optional<PixelBox> box;
  // Cut the picture at this many rows (picture pixels); 0: no limit.
  long long max_height = 0;
  // Refuse a picture whose pixels, 4 bytes each, pass this many bytes, before drawing any of
  // it; 0: no limit.
  long long max_picture_bytes = 0;
  // Where the page has no background the picture stays transparent (PNG; other types are
  // composed over white). The browser must draw with a transparent background too.
  bool transparent = false;
  // Set: called once the engine has drawn the last piece, while the rest of the file is still
  // being written. From then on the capture never touches the browser again (it neither puts
  // the page back nor notices a navigation), so the owner may load another page in it or
  // destroy it; the outcome is still reported through `done`.
  std::function<void()> page_released;
};

struct CaptureOutcome {
  bool ok = false;
  std::string error;          // ready to show: names the file and the cause
  bool page_changed = false;  // a navigation ended the capture (error is kPageChangedMessage)
  bool settle_timed_out = false;
  bool kept_growing = false;  // the page grew as it was scrolled until the settle bound
  bool cut = false;           // the picture was cut at max_height
  bool too_large = false;     // refused: over max_picture_bytes
  std::vector<std::string> failed_fonts;  // families of the page's fonts that could not be loaded
  int width = 0;   // of the picture, in its own pixels
  int height = 0;
  int pieces = 0;
  double settle_seconds = 0;
  double capture_seconds = 0;  // snapshots and pixel transfer
  double encode_seconds = 0;   // writing the file
  double check_seconds = 0;    // the check of the picture against the page (page and picture)
};

struct Capture;

// A capture in flight, owned by whoever started it. Destroying it (or abandon()) ends the
// capture at once: its unfinished file is removed, the page put back as it was, and `done`
// will not run.
class CaptureRun {
public:
  explicit CaptureRun(std::shared_ptr<Capture> capture) : m_capture(std::move(capture)) {}
  ~CaptureRun() { abandon(); }
  CaptureRun(const CaptureRun&) = delete;
  CaptureRun& operator=(const CaptureRun&) = delete;
  void abandon();

private:
  std::shared_ptr<Capture> m_capture;
};

// Captures the page shown in `browser` into `path` (type by extension). `done` runs exactly
// once, unless the browser is destroyed or the run abandoned first. The capture is bound to the
// page: a navigation ends it with kPageChangedMessage. Every end removes the unfinished file
// and, while the page is still the same, everything the capture changed on it.
std::unique_ptr<CaptureRun> capture_page(WebBrowser& browser, const std::string& path,
                                         const CaptureOptions& options,
                                         std::function<void(const CaptureOutcome&)> done);

// Largest piece from the environment (ORMELIN_MAX_PIECE_BYTES), for tests of the piecewise
// capture; otherwise `fallback`. Likewise for the tests of the capture's check of its own
// picture, ORMELIN_TEST_LEAVE_UNDRAWN names (a CSS selector) what the capture hides after it
// has measured the page, as an engine that skipped drawing it would leave it.
long long max_piece_bytes_from_environment(long long fallback);

// Sets the body's inline overflowX/overflowY: "" when the flag is true (the page's own
// setting), "hidden" when false. Each value is set through its own lookup of the body. A
// document without a body (SVG, XML) has no scroll bars of its own to hide: nothing is set.
void set_page_scrollbars(WebBrowser& browser, bool horizontal, bool vertical,
                         std::function<void(const ScriptResult&)> done);

}  // namespace ormelin

// Command line of ormelin-snap, parsed without GTK so it can be tested on its own.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ormelin {

// One page to capture and where its picture goes ("-": standard output).
struct SnapTarget {
  std::string url;
  std::string file;
  bool operator==(const SnapTarget&) const = default;
};

struct SnapOptions {
  // The page of this job (the first target until a batch hands out its pages).
  std::string url;
  std::string file;
  std::vector<SnapTarget> targets;  // URL FILE pairs of the command line, in order
  std::string batch_list;           // --batch LIST: a file of "URL FILE" lines, "-" standard input
  int jobs = 0;                     // pages captured at once; 0: the number of cores

  int quality = 90;
  int width = 1280;
  int height = 900;         // the window's height: what viewport units refer to
  int timeout_seconds = 60; // the whole run: load and capture
  int settle_seconds = 10;  // lazy content, images, fonts

  // Waiting, after the page has settled.
  int delay_ms = 0;
  std::string wait_for;    // a CSS selector that must match a visible element
  std::string wait_until;  // a JavaScript expression that must become true

  // Changing the page before the capture.
  std::vector<std::string> javascript;  // each a file name or the code itself, in order
  std::vector<std::string> hide;        // CSS selectors of elements to hide
  std::string selector;                 // capture only this element's box
  bool animations = false;              // keep animations, transitions and carets as they run

  // The picture.
  bool omit_background = false;
  int max_height = 0;      // 0: no limit
  int page_memory_mb = 4096;  // a page's process is ended past this much memory
  long long max_picture_bytes = 0;  // pictures whose pixels (4 bytes each) pass this are refused; 0: none
  std::string format;      // "jpg", "png" or "bmp"; empty: FILE's extension
  double scale = 1;        // picture pixels per CSS pixel (device pixel ratio), 0.25 to 4

  // The request.
  std::string user_agent;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::vector<std::pair<std::string, std::string>> cookies;  // name, value

  bool quiet = false;
  bool help = false;
  bool version = false;
  bool verbose = false;     // let the libraries' and the engine's own messages through

  // Seconds the user's warm engine stays after its last run (--keep-warm; a run starts one
  // when there is none); -1: not asked (an engine already there still serves the run).
  int keep_warm = -1;

  // The options the command line gave ("--width"), whatever their values: what --server sends.
  std::vector<std::string> given;
};

struct SnapParse {
  std::optional<SnapOptions> options;
  std::string error;  // set when options is empty
};

// The longest --keep-warm: a week.
constexpr int kLargestKeepWarm = 7 * 24 * 3600;

SnapParse parse_snap_arguments(const std::vector<std::string>& arguments);

// Checks the whole list of pages (command line and batch list together): at least one, and at
// most one written to standard output. Empty when all is well.
std::string check_snap_targets(const SnapOptions& options, const std::vector<SnapTarget>& targets);

// The picture type --format asks for as an extension ("jpg", "png", "bmp"), or for standard
// output "png" when no --format is given; empty: FILE's own extension decides.
std::string snap_forced_type(const SnapOptions& options, const std::string& file);

const char* snap_usage();

// `text` fit for one line of a message: control characters (line feeds, carriage returns,
// escape sequences, NULs) written as \n, \r, \t or \xHH, so that a name holding one cannot
// break a line or reach the terminal.
std::string one_line(const std::string& text);

// How --scale is drawn: the private display's whole scale, which the page sees as its
// devicePixelRatio (scale rounded up), and the page zoom that makes up the rest (1 for a whole
// scale, below 1 otherwise). The view is zoom times the CSS width and height in display units.
struct SnapScale {
  int display = 1;
  double zoom = 1;
};
SnapScale snap_scale(double scale);

}  // namespace ormelin

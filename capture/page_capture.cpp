#include "capture/page_capture.h"

#include "image/image_writer.h"
#include "capture/page_capture_scripts.h"
#include "platform/texture_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace ormelin {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<long long> parse_numbers(const std::string& json) {
  std::vector<long long> numbers;
  std::string text = json;
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ','; }, ' ');
  std::istringstream in(text);
  double value = 0;
  while (in >> value) numbers.push_back(static_cast<long long>(value));
  return numbers;
}

}  // namespace

// One capture in flight. Each step hands itself to the next through the browser's callbacks;
// the browser drops them if it is destroyed, and with them this object.
struct Capture : std::enable_shared_from_this<Capture> {
  WebBrowser& browser;
  std::string path;
  CaptureOptions options;
  std::function<void(const CaptureOutcome&)> done;

  CaptureOutcome outcome;
  std::unique_ptr<ImageWriter> writer;
  long long scroll_x = 0, scroll_y = 0;
  long long picture_width = 0, picture_height = 0, doc_width = 0, doc_height = 0, viewport_height = 0;
  long long next_row = 0;    // first page row not yet written
  long long piece_rows = 0;  // rows per piece; 0 when the page is taken in one piece
  std::vector<std::uint8_t> white_rows;
  Clock::time_point started = Clock::now();

  Capture(WebBrowser& b, std::string p, CaptureOptions o, std::function<void(const CaptureOutcome&)> d)
      : browser(b), path(std::move(p)), options(o), done(std::move(d)) {}

  void start() {
    auto type = image_type_for_file_name(path);
    if (!type) {
      fail(std::string("Cannot save \"") + path + "\": the picture can be saved as " +
           supported_image_types_text() + "; choose a name with one of these extensions.",
           false);
      return;
    }
    auto self = shared_from_this();
    browser.run_script(capture_scripts::prepare(options.settle_limit.count()),
                       [self, type](const ScriptResult& result) {
                         if (!self->abandoned) self->on_prepared(result, *type);
                       });
  }

  void on_prepared(const ScriptResult& result, ImageType type) {
    outcome.settle_seconds = seconds_since(started);
    if (!result.ok) return fail(result.error, false);
    const auto n = parse_numbers(result.json);
    if (n.size() < 8) return fail("The page gave no size.", false);
    picture_width = n[0], picture_height = n[1], doc_width = n[2], doc_height = n[3];
    viewport_height = std::max(1LL, n[4]), scroll_x = n[5], scroll_y = n[6];
    outcome.settle_timed_out = n[7] != 0;
    outcome.width = static_cast<int>(picture_width);
    outcome.height = static_cast<int>(picture_height);
    if (picture_width <= 0 || picture_height <= 0)
      return fail("Cannot save \"" + path + "\": the page is empty.", true);
    try {
      writer = open_image_writer(type, path, outcome.width, outcome.height, options.jpeg_quality);
    } catch (const ImageWriteError& error) {
      return fail(error.what(), true);
    }
    white_rows.assign(static_cast<std::size_t>(picture_width) * 4, 0xFF);
    const long long row_bytes = doc_width * 4;
    const long long limit = std::min(options.max_piece_bytes, WebBrowser::kMaxSnapshotBytes);
    if (row_bytes * doc_height <= limit) {
      piece_rows = 0;
      take_piece();
      return;
    }
    piece_rows = std::max(viewport_height, limit / row_bytes);
    if (piece_rows * row_bytes > WebBrowser::kMaxSnapshotBytes)
      return fail("Cannot save \"" + path + "\": the page is too wide to capture.", true);
    show_next_piece();
  }

  void show_next_piece() {
    const long long rows = std::min(piece_rows, picture_height - next_row);
    auto self = shared_from_this();
    browser.run_script(capture_scripts::show_piece(next_row, rows, viewport_height),
                       [self](const ScriptResult& result) {
                         if (self->abandoned) return;
                         if (!result.ok) return self->fail(result.error, true);
                         const auto n = parse_numbers(result.json);
                         const long long height = n.empty() ? 0 : n[0];
                         if (height * self->doc_width * 4 > WebBrowser::kMaxSnapshotBytes)
                           return self->fail("Cannot save \"" + self->path +
                                                 "\": the page could not be cut into pieces small enough to capture.",
                                             true);
                         self->take_piece();
                       });
  }

  void take_piece() {
    auto self = shared_from_this();
    const auto snapshot_started = Clock::now();
    browser.snapshot_full_document([self, snapshot_started](const SnapshotResult& result) {
      if (self->abandoned) return;
      if (!result.texture) return self->fail("The page could not be drawn: " + result.error, true);
      self->outcome.capture_seconds += seconds_since(snapshot_started);
      ++self->outcome.pieces;
      try {
        self->write_piece(result.texture);
      } catch (const ImageWriteError& error) {
        return self->fail(error.what(), true);
      }
      if (self->next_row < self->picture_height) return self->show_next_piece();
      self->complete();
    });
  }

  // Streams the texture's rows into the writer: cropped to the picture's size, white where the
  // engine painted nothing.
  void write_piece(const Glib::RefPtr<Gdk::Texture>& texture) {
    const auto read_started = Clock::now();
    const TexturePixels pixels(texture);
    outcome.capture_seconds += seconds_since(read_started);

    const auto encode_started = Clock::now();
    const long long texture_width = pixels.width(), texture_height = pixels.height();
    const std::size_t stride = pixels.stride();
    const long long wanted = piece_rows == 0 ? picture_height : std::min(piece_rows, picture_height - next_row);
    const long long available = std::min(wanted, texture_height);
    constexpr long long kStrip = 64;
    if (texture_width >= picture_width) {
      for (long long row = 0; row < available; row += kStrip)
        writer->write_rows(pixels.data() + row * stride, stride,
                           static_cast<int>(std::min(kStrip, available - row)));
    } else {
      std::vector<std::uint8_t> row_buffer(white_rows);
      const std::size_t row_bytes = static_cast<std::size_t>(texture_width) * 4;
      for (long long row = 0; row < available; ++row) {
        std::memcpy(row_buffer.data(), pixels.data() + row * stride, row_bytes);
        writer->write_rows(row_buffer.data(), row_buffer.size(), 1);
      }
    }
    for (long long row = available; row < wanted; ++row)
      writer->write_rows(white_rows.data(), white_rows.size(), 1);
    next_row += wanted;
    outcome.encode_seconds += seconds_since(encode_started);
  }

  void complete() {
    const auto encode_started = Clock::now();
    try {
      writer->finish();
    } catch (const ImageWriteError& error) {
      return fail(error.what(), true);
    }
    writer.reset();
    outcome.encode_seconds += seconds_since(encode_started);
    outcome.ok = true;
    clean_up_and_report();
  }

  void fail(const std::string& error, bool restore) {
    writer.reset();  // removes the unfinished file
    outcome.ok = false;
    outcome.error = error;
    if (restore) return clean_up_and_report();
    report();
  }

  void clean_up_and_report() {
    auto self = shared_from_this();
    browser.run_script(capture_scripts::finish(scroll_x, scroll_y),
                       [self](const ScriptResult&) { self->report(); });
  }

  void report() {
    auto finished = std::move(done);
    done = nullptr;
    if (finished) finished(outcome);
  }

  // The owner has gone: drop the unfinished file now; the steps still under way end quietly.
  void abandon() {
    abandoned = true;
    writer.reset();
    done = nullptr;
  }
  bool abandoned = false;
};

void CaptureRun::abandon() {
  if (auto capture = m_capture.lock()) capture->abandon();
}

std::unique_ptr<CaptureRun> capture_page(WebBrowser& browser, const std::string& path,
                                         const CaptureOptions& options,
                                         std::function<void(const CaptureOutcome&)> done) {
  auto capture = std::make_shared<Capture>(browser, path, options, std::move(done));
  auto run = std::make_unique<CaptureRun>(capture);
  capture->start();
  return run;
}

long long max_piece_bytes_from_environment(long long fallback) {
  if (const char* text = std::getenv("ORMELIN_MAX_PIECE_BYTES")) {
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end != text && value > 0) return value;
  }
  return fallback;
}

void set_page_scrollbars(WebBrowser& browser, bool horizontal, bool vertical,
                         std::function<void(const ScriptResult&)> done) {
  const std::string x = horizontal ? "" : "hidden";
  const std::string y = vertical ? "" : "hidden";
  browser.run_script("document.body.style.overflowX = '" + x + "';\n"
                     "document.body.style.overflowY = '" + y + "';\nreturn null;",
                     std::move(done));
}

}  // namespace ormelin

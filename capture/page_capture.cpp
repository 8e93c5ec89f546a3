#include "capture/page_capture.h"

#include "image/image_writer.h"
#include "capture/drawn_bands.h"
#include "capture/page_capture_scripts.h"
#include "rules/script_object.h"
#include "rules/script_text.h"
#include "platform/texture_pixels.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

namespace ormelin {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Largest number the capture accepts from the page: sizes beyond it cannot be a picture, and
// everything below fits the integer types the writers use.
constexpr double kLargestNumber = 2147483647.0;

// A size the page's script answered under `name`, rounded up to a whole pixel. Nullopt unless
// it is a number within [0, kLargestNumber]: the page's layout can produce anything, and none
// of it may reach an integer conversion unchecked.
std::optional<long long> read_size(const ScriptObject& answer, const char* name) {
  const auto value = answer.number(name);
  if (!value || *value < 0 || *value > kLargestNumber) return std::nullopt;
  return static_cast<long long>(std::ceil(*value));
}

// The smallest number of page rows (up to 100) that is a whole number of picture rows at
// `scale`: pieces cut at multiples of it start on a whole picture row. 1 when there is none.
long long whole_row_step(double scale) {
  for (long long step = 1; step <= 100; ++step) {
    const double rows = static_cast<double>(step) * scale;
    if (std::abs(rows - std::round(rows)) < 1e-6) return step;
  }
  return 1;
}

// How often the capture looks at its progress and reports it.
constexpr unsigned kTickMilliseconds = 100;

// Page rows in one band of the picture's check.
constexpr long long kCheckBandRows = 256;

// A page that changed its document after it loaded is taken once it has not changed for this
// long (typesetting and highlighting work in steps a moment apart).
constexpr long long kQuietMilliseconds = 500;
// A page that has not changed since it loaded but has timers about to run is watched until they
// have run, and this much longer for what they set off.
constexpr double kTimerMarginMilliseconds = 150;

}  // namespace

// One capture in flight. Each step hands itself to the next through the browser's callbacks
// (which the browser drops if it is destroyed) or through the encoder thread's hand-back.
// Every callback first checks `ended`: once the capture has ended, nothing else happens.
struct Capture : std::enable_shared_from_this<Capture> {
  WebBrowser& browser;
  std::string path;
  CaptureOptions options;
  std::function<void(const CaptureOutcome&)> done;
  const unsigned page_generation;

  CaptureOutcome outcome;
  std::unique_ptr<ImageWriter> writer;
  // The page is measured in its own (CSS) pixels; the engine draws each of them as `scale`
  // picture pixels (the display's scale times the page zoom). Everything written, the box and
  // max_height are in picture pixels; the layout and the pieces in page pixels.
  double scale = 1;
  long long page_width = 0, page_height = 0, doc_width = 0, doc_height = 0, viewport_height = 0;
  double viewport_width = 0;  // the window's width in page pixels, a fraction at most zooms
  long long picture_width = 0, picture_height = 0;  // picture_height: rows wanted from the top
  long long next_row = 0;        // first picture row not yet written
  long long page_rows = 0;       // page rows that hold the picture's rows
  long long piece_rows = 0;      // page rows per piece; 0 when the page is taken in one piece
  long long next_page_row = 0;   // page row at the top of the next piece
  long long piece_end = 0;       // page row below the piece being written
  std::vector<std::uint8_t> white_rows;
  Clock::time_point started = Clock::now();
  bool ended = false;
  bool released = false;  // the page was handed back to the owner (options.page_released)

  // The watchdog: the time of the last progress and how long the current step may go without.
  sigc::connection tick;
  sigc::connection navigation;
  sigc::connection request_wait;
  // A load the page starts by itself while it is taken (a script sending the browser to
  // another address) either replaces the page (page_changed, at its commit) or turns into a
  // download that leaves the page as it was: the picture waits to know which.
  sigc::connection load_begun;
  sigc::connection load_ended;
  bool load_pending = false;
  std::optional<std::pair<ImageType, std::chrono::milliseconds>> prepare_after_load;
  bool scroll_through = false;
  bool waited_for_requests = false;
  bool kept_changing = false;  // the page had not come to rest at the settle limit
  Clock::time_point last_progress = Clock::now();
  Clock::duration step_bound{};

  // The encoder thread writes one piece at a time; the main thread waits for its hand-back.
  std::thread encoder;
  Glib::RefPtr<Gdk::Texture> texture;  // the piece being written; released on the main thread
  std::atomic<bool> stop_encoding{false};
  std::atomic<long long> rows_encoded{0};
  long long rows_seen = 0;
  std::string encode_error;
  double piece_read_seconds = 0, piece_encode_seconds = 0, piece_check_seconds = 0;
  // The page's bands of text, in page rows, until the picture's scale is known; the encoder
  // thread checks the picture's rows against them.
  std::vector<long long> text_bands;
  DrawnBands drawn;

  Capture(WebBrowser& b, std::string p, CaptureOptions o, std::function<void(const CaptureOutcome&)> d)
      : browser(b), path(std::move(p)), options(std::move(o)), done(std::move(d)),
        page_generation(b.page_generation()) {}

  ~Capture() {
    end_encoder();
    tick.disconnect();
    navigation.disconnect();
    request_wait.disconnect();
    load_begun.disconnect();
    load_ended.disconnect();
  }

  void start() {
    auto type = image_type_to_save(path, options.type);
    if (!type) {
      outcome.error = unsupported_image_type_text(path);
      // Nothing on the page has been touched. The answer comes from the main loop, as every
      // other does, not inside capture_page() before its caller holds the run.
      Glib::signal_idle().connect_once([weak = weak_from_this()] {
        if (const auto capture = weak.lock()) capture->end(false);
      });
      return;
    }
    navigation = browser.signal_navigation_started().connect([this] { page_changed(); });
    load_begun = browser.signal_download_begin().connect([this] { load_pending = true; });
    load_ended = browser.signal_download_complete().connect([this] {
      load_pending = false;
      if (!prepare_after_load || !still_running()) return;
      const auto [type, limit] = *prepare_after_load;
      prepare_after_load.reset();
      prepare(type, limit);
    });
    tick = Glib::signal_timeout().connect([this] { return on_tick(); }, kTickMilliseconds);
    begin_step(options.stall_limit);
    auto self = shared_from_this();
    browser.run_script(capture_scripts::lazy_content_seen(), [self, type](const ScriptResult& seen) {
      if (!self->still_running()) return;
      const auto answer = seen.ok ? ScriptObject::parse(seen.json) : std::nullopt;
      self->scroll_through = answer && answer->boolean("seen").value_or(false);
      self->begin_step(self->options.settle_limit + self->options.stall_limit);
      // A still page (no change since its load event, no timer about to run) costs nothing here.
      const auto changed = answer ? answer->number("changedMsAgo") : std::nullopt;
      const double due = answer ? std::clamp(answer->number("timersDueMs").value_or(0), 0.0, 1000.0) : 0;
      if (changed && *changed >= 0 && *changed < kQuietMilliseconds) return self->settle(*type, *changed, 0);
      if (!changed && due > 0) return self->settle(*type, -1, due + kTimerMarginMilliseconds);
      self->prepare(*type, self->options.settle_limit);
    });
  }

  // The page is still changing what it shows: it is taken once it has come to rest, or as it
  // stands at the settle limit (with the settle warning).
  void settle(ImageType type, double changed_ms_ago, double grace_ms) {
    auto self = shared_from_this();
    browser.run_isolated_script(
        capture_scripts::settle(kQuietMilliseconds, static_cast<long long>(changed_ms_ago),
                                static_cast<long long>(std::ceil(grace_ms)), options.settle_limit.count()),
        [self, type](const ScriptResult& result) {
          if (!self->still_running()) return;
          const auto answer = result.ok ? ScriptObject::parse(result.json) : std::nullopt;
          self->kept_changing = !(answer && answer->boolean("settled").value_or(false));
          const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - self->started);
          self->prepare(type, std::max(std::chrono::milliseconds(0), self->options.settle_limit - spent));
        });
  }

  void prepare(ImageType type, std::chrono::milliseconds limit) {
    if (load_pending) {  // within the step's bound, which the watchdog keeps
      prepare_after_load.emplace(type, limit);
      return;
    }
    auto self = shared_from_this();
    browser.run_isolated_script(capture_scripts::prepare(limit.count(), scroll_through, kCheckBandRows),
                                [self, type](const ScriptResult& result) {
                                  if (self->still_running()) self->on_prepared(result, type);
                                });
  }

  // Requests the page still has in flight (a fetch, a script, an image) may change it: the
  // capture waits for them within the settle limit and then measures the page again. Those
  // still unfinished at the limit are what the settle warning is about.
  bool wait_for_requests(ImageType type) {
    if (waited_for_requests || browser.requests_in_flight() == 0) return false;
    waited_for_requests = true;
    const auto deadline = started + options.settle_limit;
    request_wait = Glib::signal_timeout().connect(
        [this, type, deadline] {
          if (browser.requests_in_flight() == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            prepare(type, std::max(std::chrono::milliseconds(0), left));
            return false;
          }
          if (Clock::now() < deadline) return true;
          outcome.settle_timed_out = true;
          start_writing(type);
          return false;
        },
        50);
    return true;
  }

  // False once the capture has ended; ends it when the page went away unnoticed.
  bool still_running() {
    if (ended) return false;
    if (!released && browser.page_generation() != page_generation) {
      page_changed();
      return false;
    }
    return true;
  }

  void begin_step(Clock::duration bound) {
    last_progress = Clock::now();
    step_bound = bound;
  }

  bool on_tick() {
    const long long rows = rows_encoded.load();
    if (rows != rows_seen) {
      rows_seen = rows;
      last_progress = Clock::now();
    }
    if (options.progress && picture_height > 0)
      options.progress(std::min(1.0, static_cast<double>(rows) / static_cast<double>(picture_height)));
    if (Clock::now() - last_progress > step_bound) {
      outcome.error = kPageStoppedAnsweringMessage;
      end(true);
      return false;
    }
    return true;
  }

  void on_prepared(const ScriptResult& result, ImageType type) {
    outcome.settle_seconds = seconds_since(started);
    if (!result.ok) return fail("The page could not be measured: " + result.error);
    const auto answer = ScriptObject::parse(result.json);
    std::optional<long long> sizes[5];
    const char* const names[5] = {"pictureWidth", "pictureHeight", "docWidth", "docHeight", "viewportHeight"};
    for (int i = 0; i < 5 && answer; ++i) sizes[i] = read_size(*answer, names[i]);
    const auto pixel_ratio = answer ? answer->number("pixelRatio") : std::nullopt;
    const auto scroller = answer ? answer->string("scroller") : std::nullopt;
    if (!answer || std::any_of(std::begin(sizes), std::end(sizes), [](const auto& size) { return !size; }) ||
        (pixel_ratio && (*pixel_ratio < 0 || *pixel_ratio > kLargestNumber)))
      return fail("Cannot save \"" + path + "\": the page gave sizes no picture can have (" +
                  result.json.substr(0, 200) + ").");
    page_width = *sizes[0], page_height = *sizes[1], doc_width = *sizes[2], doc_height = *sizes[3];
    viewport_height = std::max(1LL, *sizes[4]);
    viewport_width = answer->number("viewportWidth").value_or(0);
    if (!(viewport_width > 0 && viewport_width < kLargestNumber)) viewport_width = 0;
    outcome.settle_timed_out = kept_changing || answer->boolean("timedOut").value_or(false);
    outcome.kept_growing = answer->boolean("grew").value_or(false);
    outcome.failed_fonts = answer->strings("failedFonts").value_or(std::vector<std::string>{});
    text_bands.clear();
    for (const double band : answer->numbers("textBands").value_or(std::vector<double>{}))
      if (band >= 0 && band * kCheckBandRows < kLargestNumber) text_bands.push_back(static_cast<long long>(band));
    outcome.check_seconds = answer->number("checkMs").value_or(0) / 1000;
    if (scroller == "failed")
      return fail("Cannot save \"" + path + "\": the page's content scrolls inside one of its elements, "
                  "which could not be laid out whole.");
    if (page_width <= 0 || page_height <= 0)
      return fail("Cannot save \"" + path + "\": the page is empty.");
    // The page's own devicePixelRatio (asked in the capture's script world, out of the page's
    // reach) is the display's scale the engine draws at; the zoom is the view's.
    const double device_scale = pixel_ratio && *pixel_ratio > 0 ? *pixel_ratio : 1.0;
    scale = device_scale * browser.page_zoom();
    if (!(scale > 0 && scale <= 64)) scale = 1;
    if (wait_for_requests(type)) return;
    // The tests of the picture's check make the engine leave a part of the page undrawn.
    if (const char* selector = std::getenv("ORMELIN_TEST_LEAVE_UNDRAWN")) {
      auto self = shared_from_this();
      browser.run_isolated_script(capture_scripts::leave_undrawn(selector), [self, type](const ScriptResult&) {
        if (self->still_running()) self->start_writing(type);
      });
      return;
    }
    start_writing(type);
  }

  // Picture pixels of a length in page pixels; every size and edge goes through here, so that
  // edges that meet in the page meet in the picture.
  long long to_picture(long long page_pixels) const {
    return scale == 1 ? page_pixels : std::llround(static_cast<double>(page_pixels) * scale);
  }

  void start_writing(ImageType type) {
    outcome.settle_seconds = seconds_since(started);
    picture_width = to_picture(page_width);
    // At a zoom the page's sizes are the window's fractional width rounded up: a page no wider
    // than the window is as wide as the window shows it, not a pixel more or less.
    if (viewport_width > 0 && page_width <= static_cast<long long>(std::ceil(viewport_width)))
      picture_width = std::max(1LL, std::llround(viewport_width * scale));
    const long long full_height = to_picture(page_height);
    // A part of the page: the pieces below it are never taken.
    std::optional<PixelBox> box;
    if (options.box) {
      const PixelBox& on_page = *options.box;
      box = PixelBox{to_picture(on_page.x), to_picture(on_page.y), 0, 0};
      box->width = to_picture(on_page.x + on_page.width) - box->x;
      box->height = to_picture(on_page.y + on_page.height) - box->y;
    }
    const PixelBox part = picture_part(picture_width, full_height, box ? &*box : nullptr, options.max_height);
    if (part.width <= 0 || part.height <= 0)
      return fail("Cannot save \"" + path + "\": the part of the page asked for lies outside it.");
    if (part.width > INT_MAX || part.height > INT_MAX)
      return fail("Cannot save \"" + path + "\": the picture would be larger than " + std::to_string(INT_MAX) +
                  " pixels on a side.");
    outcome.cut = part.height < picture_part(picture_width, full_height, box ? &*box : nullptr, 0).height;
    picture_height = part.y + part.height;
    page_rows = static_cast<long long>(std::ceil(static_cast<double>(picture_height) / scale - 1e-9));
    while (to_picture(page_rows) < picture_height) ++page_rows;
    outcome.width = static_cast<int>(part.width);
    outcome.height = static_cast<int>(part.height);
    if (const long long bytes = part.width * part.height * 4;
        options.max_picture_bytes > 0 && bytes > options.max_picture_bytes) {
      outcome.too_large = true;
      return fail("the picture would be " + std::to_string(part.width) + " x " + std::to_string(part.height) +
                  " pixels, " + std::to_string(bytes) + " bytes, over the limit of " +
                  std::to_string(options.max_picture_bytes) + " bytes (--max-picture-bytes)");
    }
    std::vector<DrawnBands::Rows> claimed;
    for (const long long band : text_bands) {
      const DrawnBands::Rows rows{to_picture(band * kCheckBandRows), to_picture((band + 1) * kCheckBandRows)};
      if (rows.bottom <= picture_height && (claimed.empty() || claimed.back().bottom <= rows.top)) claimed.push_back(rows);
    }
    drawn = DrawnBands(std::move(claimed));
    try {
      writer = crop_writer(
          open_image_writer(type, path, outcome.width, outcome.height, options.jpeg_quality, options.transparent),
          part);
      white_rows.assign(static_cast<std::size_t>(picture_width) * 4, options.transparent ? 0x00 : 0xFF);
    } catch (const ImageWriteError& error) {
      return fail(error.what());
    } catch (const std::bad_alloc&) {
      return fail("Cannot save \"" + path + "\": the page is too wide to capture.");
    }
    // The engine's pictures hold picture pixels: the piece size counts those.
    const long long row_bytes = to_picture(std::max(doc_width, page_width)) * 4;
    const long long limit = std::min(options.max_piece_bytes, WebBrowser::kMaxSnapshotBytes);
    if (row_bytes * to_picture(doc_height) <= limit) {
      piece_rows = 0;
      take_piece();
      return;
    }
    piece_rows = std::max(viewport_height, static_cast<long long>(static_cast<double>(limit / row_bytes) / scale));
    if (const long long step = whole_row_step(scale); piece_rows >= step) piece_rows -= piece_rows % step;
    if (to_picture(piece_rows) * row_bytes > WebBrowser::kMaxSnapshotBytes)
      return fail("Cannot save \"" + path + "\": the page is too wide to capture.");
    show_next_piece();
  }

  void show_next_piece() {
    const long long rows = std::min(piece_rows, page_rows - next_page_row);
    auto self = shared_from_this();
    begin_step(options.stall_limit);
    browser.run_isolated_script(capture_scripts::show_piece(next_page_row, rows), [self](const ScriptResult& result) {
      if (!self->still_running()) return;
      if (!result.ok) return self->fail("The page could not be cut into pieces: " + result.error);
      const auto answer = ScriptObject::parse(result.json);
      const auto document_height = answer ? read_size(*answer, "documentHeight") : std::nullopt;
      if (!document_height ||
          self->to_picture(*document_height) > WebBrowser::kMaxSnapshotBytes / 4 / self->to_picture(self->doc_width))
        return self->fail("Cannot save \"" + self->path +
                          "\": the page could not be cut into pieces small enough to capture.");
      self->take_piece();
    });
  }

  void take_piece() {
    auto self = shared_from_this();
    const auto snapshot_started = Clock::now();
    begin_step(options.stall_limit);
    browser.snapshot_full_document([self, snapshot_started](const SnapshotResult& result) {
      if (!self->still_running()) return;
      if (!result.texture) return self->fail("The page could not be drawn: " + result.error);
      self->outcome.capture_seconds += seconds_since(snapshot_started);
      ++self->outcome.pieces;
      self->texture = result.texture;
      self->start_encoder();
    });
  }

  // The piece's rows go to the writer on the encoder thread, so the window keeps painting; the
  // thread hands back through the main loop, where on_piece_written() carries on.
  void start_encoder() {
    // A piece holds the picture rows from the top of its first page row to the top of the next
    // piece's: the pieces meet without a gap or an overlap at any scale.
    piece_end = piece_rows == 0 ? page_rows : std::min(next_page_row + piece_rows, page_rows);
    const long long wanted = std::min(to_picture(piece_end), picture_height) - next_row;
    begin_step(options.stall_limit);
    const bool last_piece = to_picture(piece_end) >= picture_height;
    std::weak_ptr<Capture> weak = shared_from_this();
    encoder = std::thread([this, wanted, weak = std::move(weak)]() mutable {
      write_piece(wanted);
      auto* hand_back = new std::weak_ptr<Capture>(std::move(weak));
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            std::unique_ptr<std::weak_ptr<Capture>> capture(static_cast<std::weak_ptr<Capture>*>(data));
            if (auto self = capture->lock()) self->on_piece_written();
            return G_SOURCE_REMOVE;
          },
          hand_back, nullptr);
    });
    if (last_piece) release_page();
  }

  // Every piece has been drawn: the page is the owner's again while the file is being written.
  void release_page() {
    if (!options.page_released || released) return;
    released = true;
    navigation.disconnect();
    request_wait.disconnect();
    const auto keep = shared_from_this();  // the owner may drop its reference meanwhile
    options.page_released();
  }

  void end_encoder() {
    stop_encoding = true;
    if (encoder.joinable()) encoder.join();
    stop_encoding = false;
  }

  void on_piece_written() {
    if (encoder.joinable()) encoder.join();
    // A piece's pixels go before the next piece is drawn; the last piece's go after the report
    // (end()), since giving back the engine's shared memory takes a good part of the time the
    // capture of a tall page takes.
    if (next_row < picture_height) texture.reset();
    if (!still_running()) return;
    outcome.capture_seconds += piece_read_seconds;
    outcome.encode_seconds += piece_encode_seconds - piece_check_seconds;
    outcome.check_seconds += piece_check_seconds;
    if (!encode_error.empty()) return fail(encode_error);
    next_page_row = piece_end;
    if (next_row < picture_height) return show_next_piece();
    complete();
  }

  // On the encoder thread: streams the texture's rows into the writer, cropped to the picture's
  // size, white where the engine painted nothing. Touches only the writer, the texture (which
  // the main thread keeps alive and leaves alone meanwhile) and the atomics.
  void write_piece(long long wanted) noexcept {
    try {
      const auto read_started = Clock::now();
      const TexturePixels pixels(texture);
      piece_read_seconds = seconds_since(read_started);
      const auto encode_started = Clock::now();
      const long long texture_width = pixels.width(), texture_height = pixels.height();
      const std::size_t stride = pixels.stride();
      const long long available = std::min(wanted, texture_height);
      constexpr long long kStrip = 64;
      std::vector<std::uint8_t> row_buffer(white_rows);
      piece_check_seconds = 0;
      for (long long row = 0; row < wanted; row += kStrip) {
        if (stop_encoding) return;
        const int count = static_cast<int>(std::min(kStrip, wanted - row));
        const auto check_started = Clock::now();
        for (long long r = row; r < row + count; ++r) {
          const std::uint8_t* data = r >= available ? white_rows.data() : pixels.data() + r * stride;
          drawn.look_at(next_row + r, data, r >= available ? picture_width : std::min(texture_width, picture_width));
        }
        piece_check_seconds += seconds_since(check_started);
        for (long long r = row; r < row + count; ++r) {
          if (r >= available) {
            writer->write_rows(white_rows.data(), white_rows.size(), 1);
          } else if (texture_width >= picture_width) {
            const int run = static_cast<int>(std::min<long long>(row + count, available) - r);
            writer->write_rows(pixels.data() + r * stride, stride, run);
            r += run - 1;
          } else {
            std::memcpy(row_buffer.data(), pixels.data() + r * stride, static_cast<std::size_t>(texture_width) * 4);
            writer->write_rows(row_buffer.data(), row_buffer.size(), 1);
          }
        }
        rows_encoded += count;
      }
      next_row += wanted;
      piece_encode_seconds = seconds_since(encode_started);
    } catch (const ImageWriteError& error) {
      encode_error = error.what();
    } catch (const std::exception& error) {
      encode_error = "Cannot save \"" + path + "\": " + error.what();
    }
  }

  void complete() {
    if (const auto blank = drawn.blank())
      return fail(std::string(kNotDrawnMessage) + " (rows " + std::to_string(blank->top) + "\u2013" +
                  std::to_string(blank->bottom - 1) + "); nothing was saved.");
    const auto encode_started = Clock::now();
    try {
      writer->finish();
    } catch (const ImageWriteError& error) {
      return fail(error.what());
    }
    writer.reset();
    outcome.encode_seconds += seconds_since(encode_started);
    outcome.ok = true;
    end(true);
  }

  void fail(const std::string& error) {
    outcome.ok = false;
    outcome.error = error;
    end(true);
  }

  void page_changed() {
    if (ended) return;
    outcome.ok = false;
    outcome.page_changed = true;
    outcome.error = kPageChangedMessage;
    end(false);  // the new page is not touched
  }

  // Every road ends here: the unfinished file goes, the page is put back (when it is still
  // the same page: the restore waits in the page's queue if the page is busy), then the report.
  void end(bool restore) {
    if (ended) return;
    ended = true;
    const auto keep = shared_from_this();  // the report may drop the owner's reference
    tick.disconnect();
    navigation.disconnect();
    request_wait.disconnect();
    load_begun.disconnect();
    load_ended.disconnect();
    end_encoder();
    Glib::RefPtr<Gdk::Texture> spent = std::move(texture);
    writer.reset();  // removes the unfinished file
    if (restore && !released && browser.page_generation() == page_generation)
      browser.run_isolated_script(capture_scripts::finish(), [](const ScriptResult&) {});
    auto finished = std::move(done);
    done = nullptr;
    if (finished) finished(outcome);
    // Given back once the report and whatever it set going have had their turn.
    if (spent) Glib::signal_idle().connect_once([spent] {}, Glib::PRIORITY_LOW);
  }

  // The owner has gone: end now without a report.
  void abandon() {
    done = nullptr;
    end(true);
  }
};

void CaptureRun::abandon() {
  if (m_capture) m_capture->abandon();
  m_capture.reset();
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
  browser.run_script(capture_scripts::page_scrollbars(horizontal ? "" : "hidden", vertical ? "" : "hidden"),
                     std::move(done));
}

}  // namespace ormelin

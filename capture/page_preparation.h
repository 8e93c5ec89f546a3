// What is done to a loaded page before its picture is taken: waiting for an element or a
// condition, the user's own scripts, hidden elements, animations brought to rest, and the box
// of one element when only that is wanted.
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

struct PagePreparation {
  std::string wait_for;    // CSS selector of an element that must exist and be visible
  std::string wait_until;  // JavaScript expression that must become true
  std::chrono::milliseconds wait_limit{60000};
  std::chrono::milliseconds delay{0};  // after the waits
  std::vector<std::string> scripts;    // code run in the page, in order (may `await`)
  std::vector<std::string> hide;       // CSS selectors of elements to hide
  bool still_motion = true;  // finite animations and transitions to their end, endless ones
                             // to their first frame, carets hidden; also those started later
  std::string selector;      // measure the box of the first element it matches
};

struct PreparedPage {
  bool ok = false;
  std::string error;           // ready to show
  std::optional<PixelBox> box;  // of `selector`, in the page's CSS pixels
};

// A preparation under way, held by whoever asked for it: destroying it ends it, and an answer
// of the page that comes later runs nothing.
class PreparationRun {
public:
  virtual ~PreparationRun() = default;
};

// Runs the steps in the order of the fields above; stops at the first that fails. `done` runs
// exactly once, from the main loop, unless the run (or the browser) is destroyed first.
[[nodiscard]] std::unique_ptr<PreparationRun> prepare_page(WebBrowser& browser, const PagePreparation& preparation,
                                                           std::function<void(const PreparedPage&)> done);


}  // namespace ormelin

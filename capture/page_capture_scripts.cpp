#include "capture/page_capture_scripts.h"

#include "capture/scripts/finish.js.h"
#include "capture/scripts/helpers.js.h"
#include "capture/scripts/lazy_content_seen.js.h"
#include "capture/scripts/leave_undrawn.js.h"
#include "capture/scripts/page_scrollbars.js.h"
#include "capture/scripts/prepare.js.h"
#include "capture/scripts/settle.js.h"
#include "capture/scripts/show_piece.js.h"
#include "rules/script_text.h"

#include <chrono>

namespace ormelin::capture_scripts {

namespace {

// How long a step that waits for nothing of its own has to answer: laying out a piece of a very
// long page takes the engine seconds, a page stuck in a script of its own forever.
constexpr std::chrono::milliseconds kStepBound{30000};

// A step of the capture: the helpers every step shares, then the step's own script.
PageScript step(const EmbeddedScript& script, const ScriptArgs& args = {}, long long waits_ms = 0) {
  return page_script(script, args, embedded::capture_scripts_helpers_js.text)
      .within(kStepBound + std::chrono::milliseconds(waits_ms));
}

}  // namespace

PageScript lazy_content_seen() { return page_script(embedded::capture_scripts_lazy_content_seen_js).within(kStepBound); }

PageScript settle(long long quiet_ms, long long changed_ms_ago, long long grace_ms, long long limit_ms) {
  return step(embedded::capture_scripts_settle_js, ScriptArgs()
                                                        .set("quietMs", quiet_ms)
                                                        .set("changedMsAgo", changed_ms_ago)
                                                        .set("graceMs", grace_ms)
                                                        .set("limitMs", limit_ms),
              limit_ms);
}

PageScript prepare(long long limit_ms, bool scroll_through, long long band_rows) {
  return step(embedded::capture_scripts_prepare_js,
              ScriptArgs().set("limitMs", limit_ms).set("scrollThrough", scroll_through).set("bandRows", band_rows),
              limit_ms);
}

PageScript show_piece(long long top, long long rows) {
  return step(embedded::capture_scripts_show_piece_js, ScriptArgs().set("top", top).set("rows", rows));
}

PageScript leave_undrawn(const std::string& selector) {
  return step(embedded::capture_scripts_leave_undrawn_js, ScriptArgs().set("selector", selector));
}

PageScript finish() { return step(embedded::capture_scripts_finish_js); }

PageScript page_scrollbars(const std::string& x, const std::string& y) {
  return page_script(embedded::capture_scripts_page_scrollbars_js, ScriptArgs().set("x", x).set("y", y)).within(kStepBound);
}

}  // namespace ormelin::capture_scripts

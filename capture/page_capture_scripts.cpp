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

namespace ormelin::capture_scripts {

namespace {

// A step of the capture: the helpers every step shares, then the step's own script.
std::string step(std::string_view body, const ScriptArgs& args = {}) {
  std::string text(embedded::capture_scripts_helpers_js);
  text.append(body);
  return script_with_args(text, args);
}

}  // namespace

std::string lazy_content_seen() { return script_with_args(embedded::capture_scripts_lazy_content_seen_js, {}); }

std::string settle(long long quiet_ms, long long changed_ms_ago, long long grace_ms, long long limit_ms) {
  return step(embedded::capture_scripts_settle_js, ScriptArgs()
                                                        .set("quietMs", quiet_ms)
                                                        .set("changedMsAgo", changed_ms_ago)
                                                        .set("graceMs", grace_ms)
                                                        .set("limitMs", limit_ms));
}

std::string prepare(long long limit_ms, bool scroll_through, long long band_rows) {
  return step(embedded::capture_scripts_prepare_js,
              ScriptArgs().set("limitMs", limit_ms).set("scrollThrough", scroll_through).set("bandRows", band_rows));
}

std::string show_piece(long long top, long long rows) {
  return step(embedded::capture_scripts_show_piece_js, ScriptArgs().set("top", top).set("rows", rows));
}

std::string leave_undrawn(const std::string& selector) {
  return step(embedded::capture_scripts_leave_undrawn_js, ScriptArgs().set("selector", selector));
}

std::string finish() { return step(embedded::capture_scripts_finish_js); }

std::string page_scrollbars(const std::string& x, const std::string& y) {
  return script_with_args(embedded::capture_scripts_page_scrollbars_js, ScriptArgs().set("x", x).set("y", y));
}

}  // namespace ormelin::capture_scripts

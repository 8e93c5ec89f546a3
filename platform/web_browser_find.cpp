// WebBrowser: find on page, through the engine's find controller.
#include "platform/web_browser.h"

#include "platform/engine_async.h"
#include "platform/scripts/answer_in_turn.js.h"
#include "platform/scripts/clear_selection.js.h"
#include "platform/scripts/selected_match.js.h"
#include "rules/script_object.h"
#include "rules/script_text.h"

#include <algorithm>

namespace ormelin {

// The scripts below run through run_script(): their callbacks, like every engine answer, never
// run once the browser has gone.

namespace {

constexpr unsigned kMaxFindMatches = 10000;
constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;


}  // namespace

void WebBrowser::find(const std::string& text) {
  if (text.empty()) {
    find_finish();
    // Answered later through the page, as a search without matches is.
    run_script(page_script(embedded::platform_scripts_answer_in_turn_js),
               [this](const ScriptResult&) { m_signal_find_result.emit(0, 0); });
    return;
  }
  ++m_find_searches_starting;
  // The engine searches on from the selection; a new search starts from the top instead. Steps
  // asked for meanwhile wait for it (see send_find_step).
  run_script(page_script(embedded::platform_scripts_clear_selection_js),
             [this, text, session = m_find_session](const ScriptResult&) {
    if (session != m_find_session) return;  // finished meanwhile
    m_find_requests.push_back(FindStep::search);
    webkit_find_controller_search(webkit_web_view_get_find_controller(m_view), text.c_str(), kFindOptions,
                                  kMaxFindMatches);
    if (--m_find_searches_starting > 0) return;
    std::deque<FindStep> waiting;
    waiting.swap(m_find_steps_waiting);
    for (const FindStep step : waiting) send_find_step(step);
  });
}

void WebBrowser::find_next() { send_find_step(FindStep::next); }
void WebBrowser::find_previous() { send_find_step(FindStep::previous); }

// A step goes to the engine after every search started before it: sent before the search, the
// engine would step through the old text and its answer would be taken for the new search's.
void WebBrowser::send_find_step(FindStep step) {
  if (m_find_searches_starting > 0) {
    m_find_steps_waiting.push_back(step);
    return;
  }
  WebKitFindController* finder = webkit_web_view_get_find_controller(m_view);
  if (!webkit_find_controller_get_search_text(finder)) {
    // No search to step through: no matches, answered through the page as the others are.
    run_script(page_script(embedded::platform_scripts_answer_in_turn_js),
               [this](const ScriptResult&) { m_signal_find_result.emit(0, 0); });
    return;
  }
  m_find_requests.push_back(step);
  if (step == FindStep::next) webkit_find_controller_search_next(finder);
  else webkit_find_controller_search_previous(finder);
}

void WebBrowser::find_finish() {
  ++m_find_session;
  m_find_searches_starting = 0;
  m_find_steps_waiting.clear();
  m_find_requests.clear();
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(m_view));
}

sigc::signal<void(unsigned, unsigned)>& WebBrowser::signal_find_result() { return m_signal_find_result; }

// The engine counts the matches only for a new search; a step tells just that it found one.
// Which match is selected is asked of the page, since the user may have moved the selection.
void WebBrowser::report_found(unsigned matches) {
  if (m_find_requests.empty()) return;  // ended meanwhile
  const FindStep step = m_find_requests.front();
  m_find_requests.pop_front();
  if (step == FindStep::search) m_find_matches = matches;
  // Where the step leads when the user has not moved the selection meanwhile.
  const unsigned count = std::max(m_find_matches, 1u);
  if (step == FindStep::search) m_find_current = 1;
  else if (step == FindStep::next) m_find_current = m_find_current % count + 1;
  else m_find_current = m_find_current <= 1 ? count : m_find_current - 1;
  if (matches == 0) {
    // Through the page as well, so the answers keep the order of the requests.
    run_script(page_script(embedded::platform_scripts_answer_in_turn_js),
               [this](const ScriptResult&) { m_signal_find_result.emit(0, 0); });
    return;
  }
  const char* needle = webkit_find_controller_get_search_text(webkit_web_view_get_find_controller(m_view));
  run_script(page_script(embedded::platform_scripts_selected_match_js, ScriptArgs().set("needle", needle ? needle : "")),
             [this](const ScriptResult& result) {
    const auto answer = result.ok ? ScriptObject::parse(result.json) : std::nullopt;
    const double selected = answer ? answer->number("selected").value_or(0) : 0;
    if (selected >= 1) m_find_current = std::min(static_cast<unsigned>(std::min(selected, 1e9)), std::max(m_find_matches, 1u));
    m_signal_find_result.emit(m_find_matches, m_find_current);
  });
}

void WebBrowser::on_found_text(gpointer, unsigned matches, gpointer data) {
  static_cast<WebBrowser*>(data)->report_found(matches);
}

void WebBrowser::on_failed_to_find_text(gpointer, gpointer data) {
  static_cast<WebBrowser*>(data)->report_found(0);
}

}  // namespace ormelin

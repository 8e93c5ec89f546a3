// WebBrowser: the links of every frame of the page, each document answering for itself.
#include "platform/web_browser.h"

#include "platform/engine_async.h"
#include "platform/scripts/links_harvest.js.h"
#include "platform/scripts/links_listener.js.h"
#include "rules/script_object.h"

#include <algorithm>
#include <map>
#include <set>

namespace ormelin {

namespace {

// Link harvesting runs in a script world of its own in every frame: the page's scripts cannot
// see it, and it can answer for frames of any site. A document reports its links and its place
// in the frame tree (found through parent.frames[i] === window, which every site may read),
// then passes the request on to its own frames, which answer for themselves in turn.
constexpr const char* kLinksWorld = "ormelin-links";
constexpr const char* kLinksHandler = "ormelinLinks";

// The harvest's function, as an expression.
std::string report_links_function() {
  std::string text = "(";
  text.append(embedded::platform_scripts_links_harvest_js.text);
  return text + ")";
}

std::string links_listener_script() {
  std::string text = "(() => {\nconst report = " + report_links_function() + ";\n";
  text.append(embedded::platform_scripts_links_listener_js.text);
  return text + "})();\n";
}

}  // namespace

// One request for the links of every frame: who has answered, and who is still expected.
struct WebBrowser::LinkHarvest {
  int request = 0;
  FrameLinksCallback done;
  int frame_wait_ms = 0;
  std::map<std::vector<int>, FrameLinks> answered;  // ordered depth-first by place
  std::set<std::vector<int>> expected{std::vector<int>{}};
  sigc::connection quiet;  // the wait for the next answer; ends with the harvest

  ~LinkHarvest() { quiet.disconnect(); }

  // Waits `frame_wait_ms` for the next answer, then ends the harvest with what it has.
  void wait_for_answers(WebBrowser* browser) {
    quiet.disconnect();
    quiet = Glib::signal_timeout().connect([browser] { browser->finish_link_harvest(); return false; },
                                           frame_wait_ms);
  }
};

void WebBrowser::DeleteLinkHarvest::operator()(LinkHarvest* harvest) const { delete harvest; }

void WebBrowser::add_link_harvest(WebKitUserContentManager* content) {
  const std::string listener = links_listener_script();
  const Owned<WebKitUserScript, webkit_user_script_unref> links(webkit_user_script_new_for_world(
      listener.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kLinksWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, links.get());
  m_signals.connect(content, (std::string("script-message-received::") + kLinksHandler).c_str(),
                    G_CALLBACK(on_links_message), this);
  webkit_user_content_manager_register_script_message_handler(content, kLinksHandler, kLinksWorld);
}

void WebBrowser::collect_frame_links(FrameLinksCallback done, int frame_wait_ms) {
  if (m_link_harvest) finish_link_harvest();
  m_link_harvest.reset(new LinkHarvest());
  const int request = m_link_harvest->request = ++m_link_requests;
  m_link_harvest->done = std::move(done);
  m_link_harvest->frame_wait_ms = frame_wait_ms;
  // The page itself is asked directly; it passes the request on to its frames.
  const std::string script = report_links_function() + "(" + std::to_string(request) + "); 0";
  // The answers come as messages; the call itself tells only whether the page could be asked.
  // Its callback, like the harvest's timeout, never runs once the browser has gone.
  auto asked = [this, request](const std::string& error) {
    LinkHarvest* harvest = m_link_harvest.get();
    if (!harvest || harvest->request != request) return;
    if (!error.empty()) return finish_link_harvest(error);
    if (!harvest->quiet.connected()) harvest->wait_for_answers(this);
  };
  // The text starts with the harvest's file on its first line, so the engine's lines are the file's.
  auto* call = start_engine_call<std::string>(
      m_cancellable, std::move(asked),
      [&](GAsyncReadyCallback ready, gpointer data) {
        webkit_web_view_evaluate_javascript(m_view, script.c_str(), static_cast<gssize>(script.size()), kLinksWorld,
                                            embedded::platform_scripts_links_harvest_js.file.data(), m_cancellable,
                                            ready, data);
      },
      [](GObject* source, GAsyncResult* result) {
        ErrorHolder error;
        const auto value = adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        return error.message();
      });
  // A page stuck in a script of its own never answers the call: the harvest ends with that.
  call->end_after(kOwnScriptBound, no_answer_within(kOwnScriptBound));
}

void WebBrowser::on_links_message(gpointer, gpointer js_value, gpointer data) {
  auto* self = static_cast<WebBrowser*>(data);
  auto* value = static_cast<JSCValue*>(js_value);
  LinkHarvest* harvest = self->m_link_harvest.get();
  if (!harvest || !jsc_value_is_object(value)) return;
  const auto answer = ScriptObject::parse(take_string(jsc_value_to_json(value, 0)));
  if (!answer || answer->number("request") != harvest->request) return;
  FrameLinks frame;
  for (const double index : answer->numbers("place").value_or(std::vector<double>{}))
    frame.path.push_back(static_cast<int>(index));
  if (harvest->answered.count(frame.path)) return;  // one answer a document
  frame.body_is_body = answer->boolean("isBody").value_or(false);
  frame.links = answer->strings("links").value_or(std::vector<std::string>{});
  const int frames = static_cast<int>(std::clamp(answer->number("frames").value_or(0), 0.0, 1e6));
  for (int i = 0; i < frames; ++i) {
    std::vector<int> child = frame.path;
    child.push_back(i);
    harvest->expected.insert(std::move(child));
  }
  harvest->answered.emplace(frame.path, std::move(frame));
  harvest->quiet.disconnect();
  const bool all_answered = std::all_of(harvest->expected.begin(), harvest->expected.end(),
                                        [&](const auto& place) { return harvest->answered.count(place) > 0; });
  if (all_answered) return self->finish_link_harvest();
  harvest->wait_for_answers(self);
}

void WebBrowser::finish_link_harvest(const std::string& error) {
  auto harvest = std::move(m_link_harvest);
  if (!harvest) return;
  harvest->quiet.disconnect();
  FrameLinksResult outcome;
  if (!error.empty()) {
    outcome.error = error;
  } else if (!harvest->answered.count({})) {
    outcome.error = "The page did not report its links.";
  } else {
    for (const auto& place : harvest->expected)
      if (!harvest->answered.count(place)) ++outcome.frames_left_out;
    for (auto& [place, frame] : harvest->answered) outcome.frames.push_back(std::move(frame));
  }
  harvest->done(outcome);
}

}  // namespace ormelin

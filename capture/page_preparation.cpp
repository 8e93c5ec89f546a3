/*
 * Turns the options for a page into a queue of scripts and runs them in the page one at a time.
 * prepare_page() has plan() fill the queue, then run_next() starts the first script, and its
 * answer either ends the run with an error or starts the next. Steps share one result: the
 * element's box is stored there by the check of the last step, the error by whichever step fails.
 * finish() hands that result over and empties the queue.
 */
#include "capture/page_preparation.h"

#include "capture/scripts/delay.js.h"
#include "capture/scripts/element_box.js.h"
#include "capture/scripts/hide.js.h"
#include "capture/scripts/still_motion.js.h"
#include "capture/scripts/wait.js.h"
#include "rules/script_object.h"
#include "rules/script_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>

namespace ormelin {

namespace {

// What a step answered, when it is an object.
std::optional<ScriptObject> answer_of(const ScriptResult& result) { return ScriptObject::parse(result.json); }

// Whether a waiting step's condition was met in time.
bool met(const ScriptResult& result) {
  // An answer that is not an object, or has no boolean "met", counts as not met.
  const auto answer = answer_of(result);
  return answer && answer->boolean("met").value_or(false);
}

// The checks and callbacks capture this, so the object stays where it was made, behind a
// unique_ptr. Being trackable drops the idle callback of run_next() if the run is destroyed before
// it fires.
struct Preparation : PreparationRun, sigc::trackable {
  WebBrowser& browser;
  // A copy of its own, because the checks read the selectors from it long after prepare_page() has
  // returned.
  PagePreparation steps;
  std::function<void(const PreparedPage&)> done;
  PreparedPage result;
  struct Step {
    std::string label;  // names the option in an error
    PageScript script;
    // Left empty where any answer will do, as long as the script itself ran without error.
    std::function<std::string(const ScriptResult&)> check;  // the error, or ""
  };
  std::vector<Step> queue;
  // Index of the step under way; it moves on only after that step has passed.
  std::size_t next = 0;

  Preparation(WebBrowser& b, PagePreparation p, std::function<void(const PreparedPage&)> d)
      : browser(b), steps(std::move(p)), done(std::move(d)) {}

  void add(std::string label, PageScript script,
           std::function<std::string(const ScriptResult&)> check = nullptr) {
    queue.push_back({std::move(label), std::move(script), std::move(check)});
  }

  void plan() {
    const long long limit = steps.wait_limit.count();
    // A step that waits for the page has its wait and then a few seconds to answer; the user's
    // own scripts run for as long as the run has left.
    const auto waits = [&](PageScript script, long long ms) {
      return script.within(kOwnScriptBound + std::chrono::milliseconds(ms));
    };
    // Rounded up to whole seconds for the messages: 1500 ms gives 2499 / 1000 = 2, and 60000 ms
    // gives 60.
    const std::string seconds = std::to_string((limit + 999) / 1000);
    if (!steps.wait_for.empty())
      add("--wait-for",
          waits(page_script(embedded::capture_scripts_wait_js,
                            ScriptArgs().set("selector", steps.wait_for).set("limitMs", limit)),
                limit),
          [this, seconds](const ScriptResult& r) {
            return met(r) ? std::string()
                          : "no visible element matched --wait-for " + steps.wait_for + " within " + seconds +
                                " seconds";
          });
    // The line breaks around the expression keep a trailing // comment in it from swallowing the
    // closing brackets.
    if (!steps.wait_until.empty()) {
      // The user's expression is code of the page's, so it goes in as code: the function that
      // wait.js polls.
      const std::string condition = "const condition = () => { return !!(\n" + steps.wait_until + "\n); };\n";
      add("--wait-until",
          waits(page_script(embedded::capture_scripts_wait_js, ScriptArgs().set("limitMs", limit), condition), limit),
          [this, seconds](const ScriptResult& r) {
            return met(r) ? std::string()
                          : "--wait-until " + steps.wait_until + " was not true within " + seconds + " seconds";
          });
    }
    // Bounded by the delay itself, not by wait_limit: a delay of 90000 ms gets 90000 ms plus
    // kOwnScriptBound even when wait_limit is 60000.
    if (steps.delay.count() > 0)
      add("--delay", waits(page_script(embedded::capture_scripts_delay_js,
                                       ScriptArgs().set("ms", static_cast<long long>(steps.delay.count()))),
                           steps.delay.count()));
    // The line break ends a trailing // comment and the semicolon an open statement, so the added
    // return stays code of its own. A short wait_limit never cuts the bound below kOwnScriptBound.
    for (const auto& script : steps.scripts)
      add("--javascript", PageScript{script + "\n;return null;", "--javascript"}.within(std::max(steps.wait_limit, kOwnScriptBound)));
    if (!steps.hide.empty())
      add("--hide", page_script(embedded::capture_scripts_hide_js, ScriptArgs().set("selectors", steps.hide)));
    if (steps.still_motion)
      add("bringing animations to rest", page_script(embedded::capture_scripts_still_motion_js));
    // Measured last, since hiding elements or ending animations can move or resize the box.
    if (!steps.selector.empty())
      add("--selector",
          page_script(embedded::capture_scripts_element_box_js, ScriptArgs().set("selector", steps.selector)),
          [this](const ScriptResult& r) {
            const auto answer = answer_of(r);
            // A missing "found" is an empty optional, which does not equal false; such an answer
            // goes on to the edges and is judged by them.
            if (answer && answer->boolean("found") == false) return "no element matches --selector " + steps.selector;
            std::optional<double> edge[4];
            const char* const names[4] = {"left", "top", "right", "bottom"};
            for (int i = 0; i < 4 && answer; ++i) {
              edge[i] = answer->number(names[i]);
              // Keeps the casts to long long below within range; a larger edge is treated as
              // missing.
              if (edge[i] && std::fabs(*edge[i]) > 1e9) edge[i].reset();
            }
            // Also catches an answer that is no object: the loop has then not run and all four
            // edges are empty.
            if (std::any_of(std::begin(edge), std::end(edge), [](const auto& e) { return !e; }))
              return "the element of --selector " + steps.selector + " gave no box";
            const double left = *edge[0], top = *edge[1], right = *edge[2], bottom = *edge[3];
            if (right <= left || bottom <= top)
              return "the element of --selector " + steps.selector + " has no size";
            // The casts cut toward zero: left 10.6 and right 210.9 give a start of 10 and a width
            // of 200.
            result.box = PixelBox{static_cast<long long>(left), static_cast<long long>(top),
                                  static_cast<long long>(right - left), static_cast<long long>(bottom - top)};
            return std::string();
          });
  }

  void run_next() {
    if (next >= queue.size()) {
      result.ok = true;
      // Past the first step, this call comes from a script's answer, so finishing directly is
      // fine.
      if (next > 0) return finish();
      // Nothing to do at all: the answer still comes from the main loop, not inside prepare_page().
      Glib::signal_idle().connect_once(sigc::track_object([this] { finish(); }, *this));
      return;
    }
    browser.run_script(queue[next].script, tied_to<const ScriptResult&>(*this, [this](const ScriptResult& r) {
      // One script runs at a time, so next still points at the step this answer belongs to.
      auto& check = queue[next].check;
      if (!r.ok) {
        // The user's own script names itself with its place ("--javascript:2:5: ...").
        const std::string& label = queue[next].label;
        // An error "x" of --hide becomes "--hide: x", while one that already starts with
        // "--javascript:" is kept as it is.
        result.error = r.error.rfind(label + ":", 0) == 0 ? r.error : label + ": " + r.error;
        return finish();
      }
      if (check) {
        if (std::string error = check(r); !error.empty()) {
          result.error = error;
          return finish();
        }
      }
      ++next;
      run_next();
    }));
  }

  void finish() {
    auto report = std::move(done);
    // A moved-from std::function has no guaranteed state, so it is emptied by hand; a second
    // finish() then reports nothing. The callers return right after finish(), reading no member
    // once the receiver has run.
    done = nullptr;
    queue.clear();  // the checks refer to this object
    if (report) report(result);
  }
};

}  // namespace

std::unique_ptr<PreparationRun> prepare_page(WebBrowser& browser, const PagePreparation& preparation,
                                             std::function<void(const PreparedPage&)> done) {
  auto run = std::make_unique<Preparation>(browser, preparation, std::move(done));
  // Has to come before run_next(), which takes an empty queue for success.
  run->plan();
  run->run_next();
  return run;
}

}  // namespace ormelin

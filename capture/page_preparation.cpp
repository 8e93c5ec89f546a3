#include "capture/page_preparation.h"

#include "rules/script_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace ormelin {

namespace {

constexpr const char* kSleep = "const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));\n";

// Waits until `test` holds, polling; returns false when `limit` has passed first.
std::string wait_script(const std::string& test_body, long long limit_ms) {
  return std::string(kSleep) + "const test = () => {" + test_body + "};\n" +
         "const deadline = performance.now() + " + std::to_string(limit_ms) + ";\n" + R"JS(
for (;;) {
  if (test()) return true;
  if (performance.now() > deadline) return false;
  await sleep(50);
}
)JS";
}

// Finite animations and transitions jump to their end, endless ones rest at their first frame,
// now and whenever one starts later (lazy content, the capture's own scrolling); carets are
// not drawn.
constexpr const char* kStillMotion = R"JS(
const key = Symbol.for('ormelin.stillMotion');
if (!window[key]) {
  const still = () => {
    if (!document.getAnimations) return;
    for (const animation of document.getAnimations()) {
      try {
        const timing = animation.effect ? animation.effect.getComputedTiming() : null;
        if (timing && Number.isFinite(timing.endTime)) {
          animation.finish();
        } else {
          animation.pause();
          animation.currentTime = timing ? Math.max(0, timing.delay || 0) : 0;
        }
      } catch (error) {
        // An animation that cannot be moved (zero playback rate) stays as it is.
      }
    }
  };
  Object.defineProperty(window, key, { value: still, enumerable: false });
  for (const type of ['animationstart', 'transitionrun', 'transitionstart'])
    document.addEventListener(type, still, true);
  const style = document.createElement('style');
  style.textContent = '*, *::before, *::after { caret-color: transparent !important; }';
  document.documentElement.appendChild(style);
}
window[key]();
return null;
)JS";

struct Preparation : std::enable_shared_from_this<Preparation> {
  WebBrowser& browser;
  PagePreparation steps;
  std::function<void(const PreparedPage&)> done;
  PreparedPage result;
  struct Step {
    std::string label;  // names the option in an error
    std::string script;
    std::function<std::string(const ScriptResult&)> check;  // the error, or ""
  };
  std::vector<Step> queue;
  std::size_t next = 0;

  Preparation(WebBrowser& b, PagePreparation p, std::function<void(const PreparedPage&)> d)
      : browser(b), steps(std::move(p)), done(std::move(d)) {}

  void add(std::string label, std::string script,
           std::function<std::string(const ScriptResult&)> check = nullptr) {
    queue.push_back({std::move(label), std::move(script), std::move(check)});
  }

  void plan() {
    const long long limit = steps.wait_limit.count();
    const std::string seconds = std::to_string((limit + 999) / 1000);
    if (!steps.wait_for.empty())
      add("--wait-for", wait_script("const element = document.querySelector(" + javascript_string(steps.wait_for) + ");\n"
                      "return !!element && element.getClientRects().length > 0 &&\n"
                      "       getComputedStyle(element).visibility !== 'hidden';",
                      limit),
          [this, seconds](const ScriptResult& r) {
            return r.json == "true" ? std::string()
                                    : "no visible element matched --wait-for " + steps.wait_for + " within " +
                                          seconds + " seconds";
          });
    if (!steps.wait_until.empty())
      add("--wait-until", wait_script("return !!(\n" + steps.wait_until + "\n);", limit),
          [this, seconds](const ScriptResult& r) {
            return r.json == "true" ? std::string()
                                    : "--wait-until " + steps.wait_until + " was not true within " + seconds +
                                          " seconds";
          });
    if (steps.delay.count() > 0)
      add("--delay", std::string(kSleep) + "await sleep(" + std::to_string(steps.delay.count()) + ");\nreturn null;");
    for (const auto& script : steps.scripts) add("--javascript", script + "\n;return null;");
    if (!steps.hide.empty()) {
      std::string list = "[";
      for (const auto& selector : steps.hide) list += javascript_string(selector) + ",";
      list += "]";
      // Each selector is checked by the engine and becomes a rule of its own, so no text of
      // it can reach outside the rule.
      add("--hide", "const style = document.createElement('style');\n"
          "document.documentElement.appendChild(style);\n"
          "for (const selector of " + list + ") {\n"
          "  document.querySelector(selector);\n"
          "  style.sheet.insertRule(selector + ' { visibility: hidden !important; }', style.sheet.cssRules.length);\n"
          "}\nreturn null;");
    }
    if (steps.still_motion) add("bringing animations to rest", kStillMotion);
    if (!steps.selector.empty())
      add("--selector", "const element = document.querySelector(" + javascript_string(steps.selector) + ");\n"
          "if (!element) return null;\n"
          "const box = element.getBoundingClientRect();\n"
          "return [Math.floor(box.left + window.scrollX), Math.floor(box.top + window.scrollY),\n"
          "        Math.ceil(box.right + window.scrollX), Math.ceil(box.bottom + window.scrollY)];",
          [this](const ScriptResult& r) {
            if (r.json == "null") return "no element matches --selector " + steps.selector;
            const auto edges = json_numbers(r.json);
            if (!edges || edges->size() != 4 ||
                std::any_of(edges->begin(), edges->end(), [](double edge) { return std::fabs(edge) > 1e9; }))
              return "the element of --selector " + steps.selector + " gave no box";
            const double left = (*edges)[0], top = (*edges)[1], right = (*edges)[2], bottom = (*edges)[3];
            if (right <= left || bottom <= top)
              return "the element of --selector " + steps.selector + " has no size";
            result.box = PixelBox{static_cast<long long>(left), static_cast<long long>(top),
                                  static_cast<long long>(right - left), static_cast<long long>(bottom - top)};
            return std::string();
          });
  }

  void run_next() {
    if (next >= queue.size()) {
      result.ok = true;
      return finish();
    }
    auto self = shared_from_this();
    browser.run_script(queue[next].script, [self](const ScriptResult& r) {
      auto& check = self->queue[self->next].check;
      if (!r.ok) {
        self->result.error = self->queue[self->next].label + ": " + r.error;
        return self->finish();
      }
      if (check) {
        if (std::string error = check(r); !error.empty()) {
          self->result.error = error;
          return self->finish();
        }
      }
      ++self->next;
      self->run_next();
    });
  }

  void finish() {
    auto report = std::move(done);
    done = nullptr;
    queue.clear();  // the checks refer to this object
    if (report) report(result);
  }
};

}  // namespace

void prepare_page(WebBrowser& browser, const PagePreparation& preparation,
                  std::function<void(const PreparedPage&)> done) {
  auto run = std::make_shared<Preparation>(browser, preparation, std::move(done));
  run->plan();
  run->run_next();
}

}  // namespace ormelin

#include "snap/engine/selector_check.h"

#include "rules/script_object.h"
#include "rules/script_text.h"
#include "snap/engine/scripts/invalid_selector.js.h"

namespace ormelin {

namespace {

std::vector<std::pair<std::string, std::string>> selectors_of(const SnapOptions& options) {
  std::vector<std::pair<std::string, std::string>> selectors;
  if (!options.wait_for.empty()) selectors.emplace_back("--wait-for", options.wait_for);
  for (const auto& hide : options.hide) selectors.emplace_back("--hide", hide);
  if (!options.selector.empty()) selectors.emplace_back("--selector", options.selector);
  return selectors;
}

}  // namespace

bool SelectorCheck::needed(const SnapOptions& options) { return !selectors_of(options).empty(); }

SelectorCheck::SelectorCheck(const SnapOptions& options, SnapViewPool& views,
                             std::function<void(const std::string&)> done, std::chrono::milliseconds bound)
    : m_selectors(selectors_of(options)), m_views(views), m_view(views.take()), m_done(std::move(done)) {
  // An empty page of the engine's own: the parser is the one the pages' scripts use.
  m_loaded = m_view->browser().signal_download_complete().connect(sigc::mem_fun(*this, &SelectorCheck::on_blank_loaded));
  m_view->browser().navigate("about:blank");
  // An engine that does not answer leaves the question to each page.
  m_bound = Glib::signal_timeout().connect(
      [this] {
        finish({});
        return false;
      },
      static_cast<unsigned>(bound.count()));
}

SelectorCheck::~SelectorCheck() {
  m_loaded.disconnect();
  m_bound.disconnect();
}

void SelectorCheck::on_blank_loaded() {
  m_loaded.disconnect();
  std::vector<std::string> selectors;
  for (const auto& [option, selector] : m_selectors) selectors.push_back(selector);
  // The view outlives the check: once the bound has given it back to the pool, the answer can
  // still come, after the check's owner has destroyed it. The answer is tied to the check.
  const sigc::slot<void(const ScriptResult&)> answered = sigc::track_object(
      [this](const ScriptResult& result) {
        const auto answer = result.ok ? ScriptObject::parse(result.json) : std::nullopt;
        const double index = answer ? answer->number("invalid").value_or(-1) : -1;
        if (!(index >= 0 && index < static_cast<double>(m_selectors.size()))) return finish({});
        const auto& [option, selector] = m_selectors[static_cast<std::size_t>(index)];
        finish(option + " \"" + selector + "\" is not a valid CSS selector");
      },
      *this);
  m_view->browser().run_isolated_script(
      page_script(embedded::snap_engine_scripts_invalid_selector_js, ScriptArgs().set("selectors", selectors)),
      [answered](const ScriptResult& result) { answered(result); });
}

void SelectorCheck::finish(const std::string& error) {
  m_loaded.disconnect();
  m_bound.disconnect();
  if (m_view && m_view->browser().web_process_responsive()) m_views.give_back(std::move(m_view));
  m_view.reset();
  if (auto done = std::move(m_done)) done(error);
}

}  // namespace ormelin

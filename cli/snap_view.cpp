#include "cli/snap_view.h"

#include <cmath>

namespace ormelin {

SnapView::SnapView(const SnapOptions& options) {
  m_window.set_decorated(false);
  // --scale: the display draws at its whole scale and the page zoom makes up the rest, so the
  // view is zoom times the CSS size the page is laid out at.
  const SnapScale scale = snap_scale(options.scale);
  m_window.set_default_size(static_cast<int>(std::lround(options.width * scale.zoom)),
                            static_cast<int>(std::lround(options.height * scale.zoom)));
  if (scale.zoom != 1) m_browser.set_page_zoom(scale.zoom);
  m_window.set_child(m_browser.widget());
  // Nobody is there to answer the page's dialogs or print requests.
  m_browser.set_dismiss_script_dialogs(true);
  m_browser.set_answer_print_requests(true);
  // No view takes the focus: with several windows on the display, which one the server gave
  // it to would show in the picture (focus rings, carets).
  m_browser.widget().set_focusable(false);
  m_browser.widget().set_can_focus(false);
  // Pages left behind are never gone back to; kept, they would pile up page after page.
  m_browser.set_keep_left_pages(false);
  if (!options.user_agent.empty()) m_browser.set_user_agent(options.user_agent);
  if (options.omit_background) m_browser.set_transparent_background(true);
}

SnapView::~SnapView() { m_browser.terminate_web_process(); }

std::unique_ptr<SnapView> SnapViewPool::take() {
  if (m_waiting.empty()) return std::make_unique<SnapView>(m_options);
  auto view = std::move(m_waiting.back());
  m_waiting.pop_back();
  return view;
}

void SnapViewPool::give_back(std::unique_ptr<SnapView> view) {
  if (view) m_waiting.push_back(std::move(view));
}

}  // namespace ormelin

#include "snap/engine/snap_view.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <cmath>

namespace ormelin {

SnapView::SnapView(const SnapOptions& options) {
  m_window.set_decorated(false);
  // --scale: the display draws at its whole scale and the page zoom makes up the rest, so the
  // view is zoom times the CSS size the page is laid out at.
  const SnapScale scale = snap_scale(options.scale);
  const int width = static_cast<int>(std::lround(options.width * scale.zoom));
  const int height = static_cast<int>(std::lround(options.height * scale.zoom));
  if (scale.zoom != 1) m_browser.set_page_zoom(scale.zoom);
  // The view has the page's window size; the window on the display shows a corner of it.
  // Nobody looks at it, and every frame the view draws is copied to the display only as far as
  // the window reaches: a full-size window cost about an eighth of a run's processor time.
  m_browser.widget().set_size_request(width, height);
  m_clip.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::EXTERNAL);
  m_clip.set_child(m_browser.widget());
  m_window.set_default_size(16, 16);
  m_window.set_child(m_clip);
  // Nobody is there to answer the page's dialogs or print requests.
  m_browser.set_dismiss_script_dialogs(true);
  m_browser.set_answer_print_requests(true);
  // Nor to choose where a download goes, or to type a password.
  m_browser.set_unattended();
  // No view takes the focus: with several windows on the display, which one the server gave
  // it to would show in the picture (focus rings, carets).
  m_browser.widget().set_focusable(false);
  m_browser.widget().set_can_focus(false);
  // Pages left behind are never gone back to; kept, they would pile up page after page.
  m_browser.set_keep_left_pages(false);
  if (!options.user_agent.empty()) m_browser.set_user_agent(options.user_agent);
  if (options.omit_background) m_browser.set_transparent_background(true);
}

SnapView::~SnapView() {
  m_left.disconnect();
  m_leave_bound.disconnect();
  m_answer_later.disconnect();
  m_browser.terminate_web_process();
}

void SnapView::make_ready(std::function<void(bool)> ready) {
  m_ready = std::move(ready);
  if (m_leaving) return;  // the answer comes when the page has left and its data is gone
  if (m_clean || m_unfit) {
    const bool fit = !m_unfit;
    m_answer_later.disconnect();
    m_answer_later = Glib::signal_idle().connect([this, fit] {
      answer(fit);
      return false;
    });
    return;
  }
  m_leaving = true;
  m_left = m_browser.signal_download_complete().connect(sigc::mem_fun(*this, &SnapView::on_left));
  m_leave_bound = Glib::signal_timeout().connect(
      [this] {
        g_debug("ormelin-snap: the page before did not leave its view within %u ms", kLeaveBoundMilliseconds);
        m_left.disconnect();
        m_leaving = false;
        m_unfit = true;
        answer(false);
        return false;
      },
      kLeaveBoundMilliseconds);
  m_browser.navigate("about:blank");
}

void SnapView::on_left() {
  m_left.disconnect();
  // What the page before stored (cookies, storage, caches) is not the next page's.
  m_browser.clear_website_data(tied_to<const std::string&>(*this, [this](const std::string& error) {
    if (!m_leaving) return;  // given up at the bound meanwhile
    m_leave_bound.disconnect();
    m_leaving = false;
    if (!error.empty()) g_debug("ormelin-snap: %s", error.c_str());
    m_unfit = !error.empty();
    m_clean = !m_unfit;
    answer(m_clean);
  }));
}

void SnapView::answer(bool ready) {
  if (auto told = std::move(m_ready)) {
    m_ready = nullptr;
    told(ready);
  }
}

// A view's end stops its page process, and the engine reports that at once, inside the end:
// the report would find the view still in the list and take it a second time. The waiting
// views are cut from their reports before they go.
SnapViewPool::~SnapViewPool() {
  for (Waiting& waiting : m_waiting) waiting.process_ended.disconnect();
}

std::unique_ptr<SnapView> SnapViewPool::take() {
  if (m_waiting.empty()) {
    auto view = std::make_unique<SnapView>(m_options);
    if (m_setup) m_setup(view->browser());
    return view;
  }
  // The latest view to come back, unless an earlier one is ready already.
  auto chosen = std::find_if(m_waiting.rbegin(), m_waiting.rend(), [](const Waiting& w) { return w.ready; });
  auto taken = chosen == m_waiting.rend() ? std::prev(m_waiting.end()) : std::prev(chosen.base());
  Waiting waiting = std::move(*taken);
  m_waiting.erase(taken);
  waiting.process_ended.disconnect();
  return std::move(waiting.view);
}

void SnapViewPool::give_back(std::unique_ptr<SnapView> view) {
  if (!view) return;
  SnapView* raw = view.get();
  // Its page process dying (killed, out of memory) would fail the next page given to it.
  sigc::connection ended = raw->browser().signal_web_process_terminated().connect(
      sigc::track_object([this, raw](const std::string&) { drop(raw); }, *this));
  m_waiting.push_back({std::move(view), ended});
  // Made ready while it waits, unless a taker asks first (its answer then goes there).
  raw->make_ready(tied_to<bool>(*this, [this, raw](bool ready) {
    if (!ready) return drop(raw);
    for (Waiting& waiting : m_waiting)
      if (waiting.view.get() == raw) waiting.ready = true;
  }));
}

void SnapViewPool::drop(SnapView* view) {
  const auto found =
      std::find_if(m_waiting.begin(), m_waiting.end(), [view](const Waiting& w) { return w.view.get() == view; });
  if (found == m_waiting.end()) return;
  found->process_ended.disconnect();
  // Ends once the engine's report has returned: the view is still on its stack.
  std::shared_ptr<SnapView> gone(std::move(found->view));
  m_waiting.erase(found);
  Glib::signal_idle().connect_once([gone] {});
}

void set_engine_environment(int display_scale) {
  // Nothing of this process is ever looked at: software drawing starts faster than setting up
  // GL on a virtual display. A user's own choice is kept.
  setenv("GSK_RENDERER", "cairo", 0);
  // Nor does GTK need OpenGL then: setting it up on a virtual display (Mesa's software
  // drivers) took a good part of the start-up.
  setenv("GDK_DEBUG", "gl-disable", 0);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The display's scale is the command's own (--scale), never one the environment brought: it
  // is what the page sees as devicePixelRatio, and the picture's size follows from it.
  setenv("GDK_SCALE", std::to_string(display_scale).c_str(), 1);
  // Nor are accessibility and desktop settings, which cost start-up time.
  setenv("GTK_A11Y", "none", 0);
  setenv("GSETTINGS_BACKEND", "memory", 0);
}

}  // namespace ormelin

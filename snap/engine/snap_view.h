// The windows ormelin-snap loads its pages in. Starting a view's page process costs more than
// loading a page, so a view that served a page well serves the next one; a view whose page
// hung, crashed or was interrupted is ended with its process.
#pragma once

#include "snap/snap_options.h"
#include "platform/web_browser.h"

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <vector>

namespace ormelin {

// A window nobody looks at, holding one view, set up as the options ask.
class SnapView : public sigc::trackable {
public:
  explicit SnapView(const SnapOptions& options);
  // Ends the page's process with the view: a page busy in its scripts would otherwise go on
  // for seconds after the command has exited.
  ~SnapView();
  SnapView(const SnapView&) = delete;
  SnapView& operator=(const SnapView&) = delete;

  WebBrowser& browser() { return m_browser; }
  void show() { m_window.present(); }
  // A page is loaded in it: what that page stores must be forgotten before the next one.
  void set_used() { m_clean = false; }

  // Makes the view fit for a new page: the page before leaves it (what it does on leaving,
  // unload handlers or a question whether to leave, happens now) and what it stored is
  // cleared. `ready` gets true from the main loop once that is done (at once for a view no page
  // has used), false when the page before did not let go within a moment or its data could
  // not be cleared: such a view is not trusted with another page. The pool starts this as soon
  // as a view comes back, so the next page rarely waits for it; a later call's `ready` takes
  // the place of an earlier one's.
  void make_ready(std::function<void(bool ready)> ready);

  // How long the page before may take to leave.
  static constexpr unsigned kLeaveBoundMilliseconds = 2000;

private:
  void on_left();
  void answer(bool ready);

  Gtk::Window m_window;
  Gtk::ScrolledWindow m_clip;  // holds the full-size view in a small window
  WebBrowser m_browser{WebBrowser::Session::Ephemeral};
  bool m_clean = true;      // nothing of a page in it: new, or left and cleared
  bool m_leaving = false;   // the page before is leaving, or its data being cleared
  bool m_unfit = false;     // the page before did not let go, or its data stayed
  std::function<void(bool)> m_ready;
  sigc::connection m_left;         // the blank page's load, which ends the page before
  sigc::connection m_leave_bound;
  sigc::connection m_answer_later;
};

// Views that wait for their next page.
class SnapViewPool : public sigc::trackable {
public:
  explicit SnapViewPool(SnapOptions options) : m_options(std::move(options)) {}
  ~SnapViewPool();
  SnapViewPool(const SnapViewPool&) = delete;
  SnapViewPool& operator=(const SnapViewPool&) = delete;
  // A waiting view (one that is ready first), or a new one. Its taker calls make_ready()
  // before it loads a page.
  std::unique_ptr<SnapView> take();
  // A view whose page ended as pages do (captured, or refused by its server): it leaves that
  // page and clears its data now, then waits for the next page, unless its page process dies
  // or its page does not let go meanwhile.
  void give_back(std::unique_ptr<SnapView> view);
  // Runs on every view the pool makes, before its first page (the service guards them).
  void set_view_setup(std::function<void(WebBrowser&)> setup) { m_setup = std::move(setup); }
  std::size_t waiting() const { return m_waiting.size(); }

private:
  struct Waiting {
    std::unique_ptr<SnapView> view;
    sigc::connection process_ended;
    bool ready = false;
  };
  void drop(SnapView* view);

  SnapOptions m_options;
  std::function<void(WebBrowser&)> m_setup;
  std::vector<Waiting> m_waiting;
};

// Sets the environment the engine of ormelin-snap starts with, before GTK starts: software
// drawing, the display scale `display_scale`, no accessibility and no desktop settings.
void set_engine_environment(int display_scale);

}  // namespace ormelin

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
class SnapView {
public:
  explicit SnapView(const SnapOptions& options);
  // Ends the page's process with the view: a page busy in its scripts would otherwise go on
  // for seconds after the command has exited.
  ~SnapView();
  SnapView(const SnapView&) = delete;
  SnapView& operator=(const SnapView&) = delete;

  WebBrowser& browser() { return m_browser; }
  void show() { m_window.present(); }
  // Whether a page has been loaded in it before: what that page stored must be forgotten first.
  bool used() const { return m_used; }
  void set_used() { m_used = true; }

private:
  Gtk::Window m_window;
  Gtk::ScrolledWindow m_clip;  // holds the full-size view in a small window
  WebBrowser m_browser{WebBrowser::Session::Ephemeral};
  bool m_used = false;
};

// Views that wait for their next page.
class SnapViewPool : public sigc::trackable {
public:
  explicit SnapViewPool(SnapOptions options) : m_options(std::move(options)) {}
  ~SnapViewPool();
  SnapViewPool(const SnapViewPool&) = delete;
  SnapViewPool& operator=(const SnapViewPool&) = delete;
  // A waiting view, or a new one.
  std::unique_ptr<SnapView> take();
  // A view whose page ended as pages do (captured, or refused by its server): it waits for the
  // next page, unless its page process dies meanwhile.
  void give_back(std::unique_ptr<SnapView> view);
  // Runs on every view the pool makes, before its first page (the service guards them).
  void set_view_setup(std::function<void(WebBrowser&)> setup) { m_setup = std::move(setup); }
  std::size_t waiting() const { return m_waiting.size(); }

private:
  struct Waiting {
    std::unique_ptr<SnapView> view;
    sigc::connection process_ended;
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

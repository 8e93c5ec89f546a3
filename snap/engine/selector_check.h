// The CSS selectors of a run (--selector, --hide, --wait-for), checked once by the engine's
// own parser before any page loads, so that a mistake in one ends the run at once instead of
// failing every page after it has loaded.
#pragma once

#include "snap/snap_options.h"
#include "snap/engine/snap_view.h"

#include <gtkmm.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ormelin {

class SelectorCheck : public sigc::trackable {
public:
  // `done` gets "" when every selector is valid (or the engine could not be asked: each page
  // then finds out for itself), or the line to show. It runs once, from the main loop, unless
  // the check is destroyed first. The view it borrows goes back to `views`. An engine that has
  // not answered within `bound` leaves the question to each page.
  SelectorCheck(const SnapOptions& options, SnapViewPool& views, std::function<void(const std::string&)> done,
                std::chrono::milliseconds bound = std::chrono::seconds(20));
  ~SelectorCheck();
  SelectorCheck(const SelectorCheck&) = delete;
  SelectorCheck& operator=(const SelectorCheck&) = delete;

  // Whether the options hold any selector to check.
  static bool needed(const SnapOptions& options);

private:
  void on_blank_loaded();
  void finish(const std::string& error);

  std::vector<std::pair<std::string, std::string>> m_selectors;  // option, selector
  SnapViewPool& m_views;
  std::unique_ptr<SnapView> m_view;
  std::function<void(const std::string&)> m_done;
  sigc::connection m_loaded;
  sigc::connection m_bound;
};

}  // namespace ormelin

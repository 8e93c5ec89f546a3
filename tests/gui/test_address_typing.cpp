// The address box as a person types into it: real key presses from xdotool, one at a time,
// into the real window. Runs alone (see tests/CMakeLists.txt), since it needs the keyboard focus.
#include "tests/gui/main_form_fixture.h"

#include "tests/support/test_folder.h"

#include <gdk/x11/gdkx.h>

#include <fstream>

namespace ormelin::testing_support {

// GTK's completion looks at a changed text this long after the change (its
// COMPLETION_TIMEOUT): a timeout of ours due no sooner runs after it.
constexpr int kGtkCompletionDelayMs = 100;

using ormelin::testing::pump_until;

class AddressTyping : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/g.html", {200, "text/html", "<title>G</title><p>g</p>"});
    for (const char* page : {"/page-a.html", "/page-b.html", "/page-c.html"})
      m_server.add(page, {200, "text/html", std::string("<title>") + page + "</title>"});
    MainFormTest::SetUp();
    ASSERT_TRUE(pump_until([&] { return m_form->get_surface() && m_form->is_active(); }, 5000) ||
                m_form->get_surface());
  }

  // Types `address` key by key into an emptied box and presses Enter; returns what loaded.
  std::string type_and_enter(const std::string& address, int delay_ms) {
    xdotool({"key", "ctrl+a", "BackSpace"});
    xdotool({"type", "--delay", std::to_string(delay_ms), address});
    const int before = m_completed;
    xdotool({"key", "Return"});
    EXPECT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
    return m_access->browser().location_url();
  }

  // The window's X id, for xdotool commands that aim at a place in it.
  std::string window_id() { return std::to_string(gdk_x11_surface_get_xid(m_form->get_surface()->gobj())); }

  // Where the address box is, in the window.
  std::pair<std::string, std::string> address_box_point() {
    double x = 0, y = 0;
    m_access->address().translate_coordinates(*m_form, 40, 8, x, y);
    double surface_x = 0, surface_y = 0;  // the window's shadow, drawn by GTK without a window manager
    m_form->get_surface_transform(surface_x, surface_y);
    x += surface_x;
    y += surface_y;
    return {std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))};
  }

  // The rows of the suggestion list, when it is shown.
  std::vector<std::string> listed() {
    std::vector<std::string> rows;
    for (auto* child = m_access->address().get_first_child(); child; child = child->get_next_sibling()) {
      auto* popover = dynamic_cast<Gtk::Popover*>(child);
      if (!popover || !popover->get_visible()) continue;
      std::vector<Gtk::Widget*> stack{popover};
      while (!stack.empty()) {
        Gtk::Widget* widget = stack.back();
        stack.pop_back();
        if (auto* tree = dynamic_cast<Gtk::TreeView*>(widget)) {
          for (const auto& row : tree->get_model()->children()) {
            Glib::ustring text;
            row.get_value(0, text);
            rows.push_back(text);
          }
          return rows;
        }
        for (auto* inner = widget->get_first_child(); inner; inner = inner->get_next_sibling()) stack.push_back(inner);
      }
    }
    return rows;
  }

  // Runs `arguments` (xdotool's type takes the rest of its line), then presses Enter; returns
  // what loaded.
  std::string load_by_keys(const std::vector<std::string>& arguments) {
    const int before = m_completed;
    xdotool(arguments);
    xdotool({"key", "Return"});
    EXPECT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
    ormelin::testing::pump_for(50);
    return m_access->browser().location_url();
  }
};

// A click into the box that shows the page's address, then typing at once, in one go as a
// person does it: the typed text replaces the address, however fast the keys come.
TEST_F(AddressTyping, ClickThenTypeReplacesTheAddressAtEverySpeed) {
  const std::string page = m_server.url("/g.html");
  const std::string typed = page.substr(std::string("http://").size());
  for (const int delay : {15, 80}) {
    for (int round = 0; round < 3; ++round) {
      open(m_server.url(round % 2 ? "/page-a.html" : "/page-b.html"));
      const auto [x, y] = address_box_point();
      EXPECT_EQ(load_by_keys({"mousemove", "--window", window_id(), x, y, "click", "1", "type", "--delay",
                              std::to_string(delay), typed}),
                page)
          << "typed with " << delay << " ms a key";
    }
  }
}

// After the inline completion has filled in a tail, Ctrl+A selects everything and the next
// keys replace everything; the list shows every match, most recent first; an address that
// could not be loaded is not offered.
TEST_F(AddressTyping, SelectAllAfterCompletionAndTheListOfEveryMatch) {
  const std::string origin = m_server.url("");
  for (const char* page : {"/page-a.html", "/page-b.html", "/page-c.html"}) open(m_server.url(page));
  for (const int delay : {15, 80}) {
    SCOPED_TRACE(std::to_string(delay) + " ms a key");
    xdotool({"key", "ctrl+l"});
    xdotool({"type", "--delay", std::to_string(delay), origin + "/page-"});
    ASSERT_TRUE(pump_until([&] { return listed().size() == 3; }, 3000)) << listed().size();
    EXPECT_EQ(listed(), (std::vector<std::string>{origin + "/page-c.html", origin + "/page-b.html",
                                                  origin + "/page-a.html"}));
    EXPECT_EQ(std::string(m_access->address().get_text()), origin + "/page-c.html");  // the tail shown
    const std::string other = m_server.url("/g.html");
    EXPECT_EQ(load_by_keys({"key", "ctrl+a", "type", "--delay", std::to_string(delay), other}), other);
  }

  // An address that cannot be reached is not suggested afterwards.
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(ormelin::testing::closed_port()) + "/nothing";
  xdotool({"key", "ctrl+l"});
  load_by_keys({"type", "--delay", "15", unreachable});
  xdotool({"key", "ctrl+l"});
  xdotool({"type", "--delay", "15", unreachable.substr(0, 20)});
  ormelin::testing::pump_past_timeouts(kGtkCompletionDelayMs);
  EXPECT_EQ(std::string(m_access->address().get_text()), unreachable.substr(0, 20));
  EXPECT_TRUE(listed().empty());
}

TEST_F(AddressTyping, WhatIsTypedIsWhatLoadsAlsoWhenItIsASuggestion) {
  const std::string page = m_server.url("/g.html");
  // Typed at once into the box that has the focus at start: it replaces the start address.
  xdotool({"type", "--delay", "60", page});
  const int before = m_completed;
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
  EXPECT_EQ(m_access->browser().location_url(), page);

  // Both addresses are now among the suggestions; typing them in full must give them back.
  for (const int delay : {60, 120, 15})
    for (const std::string& address : {page, WebBrowser::home_page_url()})
      EXPECT_EQ(type_and_enter(address, delay), address) << "typed with " << delay << " ms a key";

  // Typed without its scheme, as people type addresses, it is the same page.
  EXPECT_EQ(type_and_enter(page.substr(std::string("http://").size()), 60), page);
}

TEST_F(AddressTyping, InlineCompletionIsASelectedTailThatKeysReplace) {
  open(m_server.url("/g.html"));
  xdotool({"key", "ctrl+a", "BackSpace"});
  xdotool({"type", "--delay", "60", "ormelin://sta"});
  ASSERT_TRUE(pump_until([&] { return std::string(m_access->address().get_text()) == "ormelin://start/"; }, 2000));
  int start = 0, end = 0;
  ASSERT_TRUE(m_access->address().get_selection_bounds(start, end));
  EXPECT_EQ(start, 13);
  EXPECT_EQ(end, 16);
  xdotool({"key", "BackSpace"});  // takes the tail away, not a typed character
  EXPECT_EQ(std::string(m_access->address().get_text()), "ormelin://sta");
  xdotool({"type", "x"});  // no suggestion starts so: nothing appended
  // A tail goes in from an idle queued as the key went in: once the key is in and an idle of
  // ours queued after it has run, none can come.
  ASSERT_TRUE(pump_until([&] { return std::string(m_access->address().get_text()).rfind("ormelin://stax", 0) == 0; },
                         5000))
      << m_access->address().get_text();
  ormelin::testing::pump_past_idles();
  EXPECT_EQ(std::string(m_access->address().get_text()), "ormelin://stax");

  // Enter takes the completed address.
  xdotool({"key", "BackSpace"});
  xdotool({"type", "r"});
  ASSERT_EQ(std::string(m_access->address().get_text()), "ormelin://start/");
  const int before = m_completed;
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
  EXPECT_EQ(m_access->browser().location_url(), WebBrowser::home_page_url());
}

TEST_F(AddressTyping, TheSuggestionListStaysClosedForTheAddressTaken) {
  // A local page: the file system suggests the page itself once its address is in the box.
  ormelin::testing::TestFolder folder;
  for (const char* name : {"alpha.html", "beta.html"}) std::ofstream(folder.file(name)) << "<p>" << name;
  const std::string page = Glib::filename_to_uri(folder.file("alpha.html"));
  // GTK's list is a popover attached to the address box.
  auto list_shown = [&] {
    for (auto* child = m_access->address().get_first_child(); child; child = child->get_next_sibling())
      if (dynamic_cast<Gtk::Popover*>(child) && child->get_visible()) return true;
    return false;
  };
  xdotool({"key", "ctrl+a", "BackSpace"});
  xdotool({"type", "--delay", "60", page.substr(0, page.size() - 6)});
  ASSERT_TRUE(pump_until(list_shown, 2000)) << "the list did not open while typing";
  const int before = m_completed;
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }));
  EXPECT_EQ(m_access->browser().location_url(), page);
  ormelin::testing::pump_past_timeouts(kGtkCompletionDelayMs);
  EXPECT_FALSE(list_shown());
}

}  // namespace ormelin::testing_support

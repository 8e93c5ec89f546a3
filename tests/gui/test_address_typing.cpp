// The address box as a person types into it: real key presses from xdotool, one at a time,
// into the real window. Runs alone (see tests/CMakeLists.txt), since it needs the keyboard focus.
#include "tests/gui/main_form_fixture.h"

#include "tests/support/test_folder.h"

#include <fstream>

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

class AddressTyping : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/g.html", {200, "text/html", "<title>G</title><p>g</p>"});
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
};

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
  ormelin::testing::pump_for(600);  // past GTK's own delay for showing the list
  EXPECT_FALSE(list_shown());
}

}  // namespace ormelin::testing_support

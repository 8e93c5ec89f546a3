// Windows a page opens, with real clicks (xdotool). Runs alone (see tests/CMakeLists.txt).
#include "tests/gui/main_form_fixture.h"

#include <gdk/x11/gdkx.h>

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

// The controls of the opener page sit at fixed places so that real clicks can hit them. The child
// page puts into its title whether window.opener is set, and the unasked page what window.open()
// gave it. A test therefore reads how a window was opened from its title, without running a script
// in it.
class NewWindows : public MainFormTest {
protected:
  void SetUp() override {
    // The tops 0, 100 and 200 with a height of 60 px leave gaps between the controls. The clicks
    // at y 20, 120 and 220 each land 20 px inside one of them.
    auto box = [](int top) {
      return "style='position:absolute;left:0;top:" + std::to_string(top) + "px;width:300px;height:60px;display:block'";
    };
    m_server.add("/opener.html",
                 {200, "text/html",
                  "<title>Opener</title><body style='margin:0'>"
                  "<a id=blank target=_blank href=/child.html " + box(0) + ">blank</a>"
                  "<button id=open onclick=\"window.open('/child.html')\" " + box(100) + ">open</button>"
                  "<a id=plain href=/child.html " + box(200) + ">plain</a>"});
    // The page tells whether it knows its opener.
    m_server.add("/child.html", {200, "text/html",
                                 "<title>Child</title><script>document.title = 'Child ' + "
                                 "(window.opener ? 'with opener' : 'alone')</script>"});
    m_server.add("/unasked.html", {200, "text/html",
                                   "<title>Unasked</title><script>document.title = "
                                   "window.open('/child.html') ? 'Unasked opened' : 'Unasked refused'</script>"});
    MainFormTest::SetUp();
    // A GTK window has a surface only once it is realized, and the real clicks need one to aim at.
    ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
  }

  void TearDown() override {
    // Windows a failed test left open must go here, as the next test's new_window() accepts a list
    // of exactly one.
    MainForm::destroy_windows();
    MainFormTest::TearDown();
  }

  // The one new window once it shows its page's title.
  MainForm* new_window(const std::string& title) {
    MainForm* found = nullptr;
    pump_until([&] {
      auto windows = MainForm::windows();
      if (windows.size() != 1 || !windows[0]->get_visible()) return false;
      // The child page is first titled "Child" and then renamed by its script, so the comparison
      // with the full title also waits for that script to have run.
      if (MainFormTestAccess{*windows[0]}.browser().location_name() != title) return false;
      found = windows[0];
      return true;
    }, 10000);
    // After 10 seconds without a match the windows that do exist are described in the failures,
    // and the caller gets null.
    if (!found)
      for (auto* form : MainForm::windows())
        ADD_FAILURE() << "a window: visible " << form->get_visible() << " title "
                      << MainFormTestAccess{*form}.browser().location_name() << " at "
                      << MainFormTestAccess{*form}.browser().location_url();
    return found;
  }

  void close_new_windows() {
    for (auto* form : MainForm::windows()) form->close();
    // Closing takes effect in the main loop. The next case must start from an empty list, or
    // new_window() would count two windows.
    ASSERT_TRUE(pump_until([] { return MainForm::windows().empty(); }, 3000));
  }
};

TEST_F(NewWindows, LinksAndScriptsOpenAWindowOfTheProgram) {
  open(m_server.url("/opener.html"));
  struct Case {
    const char* what;
    int y;
    int button;
    const char* title;  // target=_blank implies noopener, as in every engine
  };
  for (const Case& each : {Case{"target=_blank", 20, 1, "Child alone"}, Case{"window.open after a click", 120, 1, "Child with opener"},
                           Case{"middle click", 220, 2, "Child alone"}}) {
    SCOPED_TRACE(each.what);
    click_page(50, each.y, each.button);
    MainForm* form = new_window(each.title);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(MainFormTestAccess{*form}.browser().location_url(), m_server.url("/child.html"));
    // A click that loaded the child page in the opener's own window would show up here.
    EXPECT_EQ(m_access->browser().location_url(), m_server.url("/opener.html"));  // the opener stays
    close_new_windows();
  }
}

TEST_F(NewWindows, AScriptOpensNoWindowWithoutAClick) {
  // The page's own word is the witness: window.open() has answered, and a window it made
  // would already be in the list.
  open(m_server.url("/unasked.html"));
  // The script runs while the page is parsed, so the title is final once the page has loaded. A
  // null from window.open() gives "Unasked refused".
  EXPECT_EQ(m_access->browser().location_name(), "Unasked refused");
  EXPECT_TRUE(MainForm::windows().empty());
}

}  // namespace ormelin::testing_support

#include "tests/gui/main_form_fixture.h"

#include "browser/find_bar.h"
#include "browser/source_window.h"

namespace ormelin::testing_support {

using ormelin::testing::pump_for;
using ormelin::testing::pump_until;

// A windows-1252 page whose script adds to the document after load.
const std::string kWordsPage =
    "<!DOCTYPE html><html><head><meta charset=\"windows-1252\"><title>Words</title></head><body>\n"
    "<p id=one>apple Banana apple</p>\n<p id=two>APPLE pie, caf\xE9</p>\n"
    "<script>const p = document.createElement('p'); p.textContent = 'added by ' + 'script'; "
    "document.body.append(p);</script>\n</body></html>\n";

class FindAndSourceTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/words", {200, "text/html", kWordsPage});
    MainFormTest::SetUp();
  }

  FindBar& bar() { return m_access->find_bar(); }

  // Types `text` into the find bar and waits for the engine's answer.
  std::string find(const std::string& text) {
    bar().entry().set_text(text);
    EXPECT_TRUE(pump_until([&] { return !bar().status().empty() && bar().settled(); }, 10000));
    return bar().status();
  }
  std::string step(bool forward) {
    if (forward) g_signal_emit_by_name(bar().entry().gobj(), "activate");  // Enter
    else bar().find_previous();
    EXPECT_TRUE(pump_until([&] { return bar().settled(); }, 10000));
    return bar().status();
  }
  // Which match the page has selected: the paragraph and the offset in it.
  std::string selected_match() {
    return evaluate("const s = getSelection(); return s.anchorNode.parentElement.id + ':' + s.anchorOffset + ':' + s;");
  }
};

TEST_F(FindAndSourceTest, FindCountsStepsBothWaysAndWrapsRound) {
  open(m_server.url("/words"));
  activate("find");
  ASSERT_TRUE(bar().get_visible());
  ASSERT_TRUE(m_access->focus());
  EXPECT_TRUE(m_access->focus()->is_ancestor(bar().entry()));

  EXPECT_EQ(find("apple"), "1 of 3");  // case is ignored
  EXPECT_EQ(selected_match(), "\"one:0:apple\"");
  EXPECT_EQ(step(true), "2 of 3");
  EXPECT_EQ(selected_match(), "\"one:13:apple\"");
  EXPECT_EQ(step(true), "3 of 3");
  EXPECT_EQ(selected_match(), "\"two:0:APPLE\"");
  EXPECT_EQ(step(true), "1 of 3");
  EXPECT_EQ(selected_match(), "\"one:0:apple\"");
  EXPECT_EQ(step(false), "3 of 3");
  EXPECT_EQ(selected_match(), "\"two:0:APPLE\"");
  // A click into the page moves where the next step starts from, and the count follows it.
  evaluate("getSelection().collapse(document.getElementById('one').firstChild, 8); return null;");
  EXPECT_EQ(step(true), "2 of 3");
  EXPECT_EQ(selected_match(), "\"one:13:apple\"");

  // Incremental: every change of the text is a new search from the top.
  EXPECT_EQ(find("b"), "1 of 2");  // "Banana" and "added by script"
  EXPECT_EQ(find("ba"), "1 of 1");
  EXPECT_EQ(find("durian"), "No matches");
  EXPECT_EQ(step(true), "No matches");
}

// Keys typed faster than the engine answers: Enter right after the last letter steps through
// the new search's matches, never the old text's, and each answer counts the new search's.
TEST_F(FindAndSourceTest, StepsTypedRightAfterTheTextCountTheNewSearch) {
  m_server.add("/kiwis", {200, "text/html", "<title>Kiwis</title><p>kiwi kiwi kiwi</p><p>kiwi and kiwi; ki</p>"});
  open(m_server.url("/kiwis"));
  struct Case {
    const char* keys;  // after the text
    const char* expected;
  };
  for (const int delay : {15, 80}) {
    for (const Case& typed : {Case{"Return", "2 of 5"}, Case{"Return Return", "3 of 5"},
                              Case{"shift+Return", "5 of 5"}}) {
      SCOPED_TRACE(std::to_string(delay) + " ms a key, then " + typed.keys);
      activate("find");
      xdotool({"key", "ctrl+a", "BackSpace"});
      ASSERT_TRUE(pump_until([&] { return bar().settled(); }, 10000));
      // Both commands run before the main loop turns again: the keys wait for it together.
      const std::string ms = std::to_string(delay);
      ASSERT_EQ(ormelin::testing::run_command({"xdotool", "type", "--delay", ms, "kiwi"}), 0);
      std::vector<std::string> keys = {"xdotool", "key", "--delay", ms};
      for (std::string rest = typed.keys; !rest.empty();) {
        const auto space = rest.find(' ');
        keys.push_back(rest.substr(0, space));
        rest = space == std::string::npos ? "" : rest.substr(space + 1);
      }
      ASSERT_EQ(ormelin::testing::run_command(keys), 0);
      EXPECT_TRUE(pump_until([&] { return bar().settled(); }, 10000));
      EXPECT_EQ(bar().status(), typed.expected);
    }
  }
}

TEST_F(FindAndSourceTest, EscapeClosesTheBarAndGivesTheFocusToThePage) {
  open(m_server.url("/words"));
  activate("find");
  EXPECT_EQ(find("pie"), "1 of 1");
  g_signal_emit_by_name(bar().entry().gobj(), "stop-search");  // what Escape does
  EXPECT_FALSE(bar().get_visible());
  EXPECT_EQ(m_access->focus(), &m_access->browser().widget());
  // Opened again, it searches for the same text at once.
  activate("find");
  EXPECT_TRUE(pump_until([&] { return bar().status() == "1 of 1"; }, 10000));
}

// Opened again after a search that matched, the bar shows its text selected: the next word
// typed replaces it, from the page or from the address box, with the bar open or closed.
TEST_F(FindAndSourceTest, ReopenedFindSelectsItsTextSoTypingReplacesIt) {
  open(m_server.url("/words"));
  ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
  m_access->browser().widget().grab_focus();
  xdotool({"key", "ctrl+f"});
  xdotool({"type", "apple"});
  xdotool({"key", "Return"});
  ASSERT_TRUE(pump_until([&] { return bar().settled() && bar().status() == "2 of 3"; }, 10000)) << bar().status();
  const std::string words[] = {"pie", "banana", "apple"};
  int round = 0;
  for (const bool close_first : {true, false}) {
    for (const bool from_address : {false, true}) {
      SCOPED_TRACE(std::string(close_first ? "closed" : "open") + (from_address ? ", from the address box" : ", from the page"));
      if (close_first) xdotool({"key", "Escape"});
      if (from_address) m_access->address().grab_focus();
      else m_access->browser().widget().grab_focus();
      pump_for(50);
      const std::string& word = words[round++ % 3];
      xdotool({"key", "ctrl+f"});
      xdotool({"type", word});
      EXPECT_EQ(std::string(bar().entry().get_text()), word);
      EXPECT_TRUE(pump_until([&] { return bar().settled() && !bar().status().empty(); }, 10000));
      EXPECT_NE(bar().status(), "No matches");
    }
  }
}

TEST_F(FindAndSourceTest, ViewSourceShowsTheServedBytesNotTheDocument) {
  open(m_server.url("/words"));
  EXPECT_EQ(evaluate("return document.body.lastElementChild.textContent;"), "\"added by script\"");
  activate("view-source");
  ASSERT_TRUE(pump_until([&] { return m_access->source_viewer().windows().size() == 1; }, 10000));
  SourceWindow& window = *m_access->source_viewer().windows().front();
  EXPECT_EQ(std::string(window.get_title()), m_server.url("/words"));
  // The served bytes, read as windows-1252: "caf\xE9" is "café".
  std::string expected = kWordsPage;
  expected.replace(expected.find("caf\xE9"), 4, "caf\xC3\xA9");
  EXPECT_EQ(window.text(), expected);
  EXPECT_TRUE(window.get_visible());

  // Its own search.
  window.open_search();
  window.search_entry().set_text("APPLE");
  EXPECT_TRUE(pump_until([&] { return window.search_status() == "1 of 3"; }, 5000)) << window.search_status();
  window.search_entry().set_text("durian");
  EXPECT_TRUE(pump_until([&] { return window.search_status() == "No matches"; }, 5000)) << window.search_status();

  window.close();
  EXPECT_TRUE(pump_until([&] { return m_access->source_viewer().windows().empty(); }, 5000));
}

// A browser that has never loaded anything: find and view source show nothing, no message.
TEST(DocumentServicesWithoutPage, FindAndViewSourceDoNothing) {
  WebBrowser browser;
  Gtk::Window window;
  FindBar bar(browser);
  Gtk::Box box(Gtk::Orientation::VERTICAL);
  box.append(bar);
  box.append(browser.widget());
  window.set_child(box);
  window.present();
  SourceViewer viewer(browser);

  // The bar opens inside the call or not at all. A source window opens only on the engine's
  // answer to the viewer, so the viewer with no question out is the witness that none comes.
  bar.open();
  viewer.show();
  EXPECT_FALSE(bar.get_visible());
  EXPECT_TRUE(pump_until([&] { return !viewer.busy(); }, 10000)) << "the viewer's question was never answered";
  EXPECT_TRUE(viewer.windows().empty());
  for (Gtk::Window* shown : Gtk::Window::list_toplevels())
    EXPECT_FALSE(dynamic_cast<Gtk::MessageDialog*>(shown) && shown->get_visible());
  window.hide();
}

}  // namespace ormelin::testing_support

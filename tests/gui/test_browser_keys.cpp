// The keys every browser has, pressed for real (xdotool) with the focus in the page and in the
// address box. Runs alone (see tests/CMakeLists.txt), since it needs the keyboard focus.
#include "tests/gui/main_form_fixture.h"

#include <gdk/x11/gdkx.h>

namespace ormelin::testing_support {

using ormelin::testing::pump_until;

class BrowserKeys : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/one", {200, "text/html", "<title>One</title><p>one"});
    m_server.add("/two", {200, "text/html", "<title>Two</title><p>two"});
    m_server.add("/slow", {200, "text/html", "<title>Slow</title>", 4000});
    MainFormTest::SetUp();
    ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
    open(m_server.url("/one"));
    open(m_server.url("/two"));
  }

  void TearDown() override {
    MainForm::destroy_windows();
    MainFormTest::TearDown();
  }

  enum class Focus { page, address };
  void focus(Focus where) {
    if (where == Focus::page) m_access->browser().widget().grab_focus();
    else m_access->address().grab_focus();
    ormelin::testing::pump_for(50);
  }

  // Presses `keys` and waits for the load it starts.
  void key_and_wait(const std::string& keys) {
    const int before = m_completed;
    xdotool({"key", keys});
    ASSERT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }))
        << keys << " loaded nothing";
    ormelin::testing::pump_for(30);
  }

  bool address_selected_and_focused() {
    int start = 0, end = 0;
    auto* focus = m_access->focus();
    const bool focused = focus && (focus == &m_access->address() || focus->is_ancestor(m_access->address()));
    return focused && m_access->address().get_selection_bounds(start, end) && start == 0 &&
           end == static_cast<int>(m_access->address().get_text_length());
  }
};

TEST_F(BrowserKeys, HistoryReloadAndStopFromThePageAndFromTheAddressBox) {
  for (const Focus where : {Focus::page, Focus::address}) {
    SCOPED_TRACE(where == Focus::page ? "from the page" : "from the address box");
    focus(where);
    key_and_wait("alt+Left");
    EXPECT_EQ(m_access->browser().location_url(), m_server.url("/one"));
    focus(where);
    key_and_wait("alt+Right");
    EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));

    // Reloads: F5 and Ctrl+R from the cache's point of view as they come, Ctrl+F5 and
    // Shift+F5 asking the server afresh.
    for (const char* keys : {"F5", "ctrl+r", "ctrl+F5", "shift+F5"}) {
      SCOPED_TRACE(keys);
      const int requests = m_server.requests("/two");
      focus(where);
      key_and_wait(keys);
      EXPECT_EQ(m_server.requests("/two"), requests + 1);
      const bool bypass = std::string(keys).find("F5") != std::string::npos && std::string(keys) != "F5";
      if (bypass) {
        EXPECT_EQ(m_server.request_headers("/two")["Cache-Control"], "no-cache");
      }
    }

    // Escape stops a load.
    m_access->browser().navigate(m_server.url("/slow"));
    ASSERT_TRUE(pump_until([&] { return m_access->browser().is_loading(); }, 5000));
    focus(where);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(pump_until([&] { return !m_access->browser().is_loading(); }, 2000)) << "Escape did not stop";
    EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));
  }
}

TEST_F(BrowserKeys, AddressKeysZoomAndSaveImage) {
  // Ctrl+L, F6 and Alt+D from the page select the address, bringing back a hidden tool bar.
  for (const char* keys : {"ctrl+l", "F6", "alt+d"}) {
    SCOPED_TRACE(keys);
    activate("toolbar");
    ASSERT_FALSE(m_access->cool_bar().get_visible());
    focus(Focus::page);
    xdotool({"key", keys});
    EXPECT_TRUE(m_access->cool_bar().get_visible());
    EXPECT_TRUE(address_selected_and_focused());
  }

  // Zoom by keys from both places, kept for the next page.
  for (const Focus where : {Focus::page, Focus::address}) {
    focus(where);
    xdotool({"key", "ctrl+plus"});
    EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.1);
    xdotool({"key", "ctrl+plus"});
    EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.25);
    xdotool({"key", "ctrl+minus"});
    EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.1);
    open(m_server.url("/one"));
    EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.1);
    focus(where);
    xdotool({"key", "ctrl+0"});
    EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.0);
  }
  // Ctrl+wheel over the page.
  const auto xid = std::to_string(gdk_x11_surface_get_xid(m_form->get_surface()->gobj()));
  xdotool({"mousemove", "--window", xid, "300", "400"});
  xdotool({"keydown", "ctrl", "click", "4", "keyup", "ctrl"});
  EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.1);
  xdotool({"keydown", "ctrl", "click", "5", "keyup", "ctrl"});
  EXPECT_DOUBLE_EQ(m_access->browser().page_zoom(), 1.0);

  // Ctrl+S: Save Image, from either place.
  for (const Focus where : {Focus::page, Focus::address}) {
    focus(where);
    xdotool({"key", "ctrl+s"});
    ASSERT_TRUE(pump_until([&] { return m_access->picture_dialog() && m_access->picture_dialog()->get_visible(); }, 5000));
    m_access->picture_dialog()->response(Gtk::ResponseType::CANCEL);
    ASSERT_TRUE(pump_until([&] { return !m_access->snapshot_running(); }, 5000));
  }
}

TEST_F(BrowserKeys, CtrlWClosesTheWindowAndTheSourceWindowCtrlQEverything) {
  MainForm::set_accelerators(*std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default()));
  // The source window closes on Ctrl+W.
  activate("view-source");
  auto source_window = [&]() -> Gtk::Window* {
    for (auto* window : Gtk::Window::list_toplevels())
      if (window != m_form.get() && window->get_visible() && window->get_title() == Glib::ustring(m_server.url("/two")))
        return window;
    return nullptr;
  };
  ASSERT_TRUE(pump_until([&] { return source_window() && source_window()->get_surface(); }, 10000));
  ormelin::testing::pump_for(200);
  xdotool({"key", "ctrl+w"}, source_window());
  EXPECT_TRUE(pump_until([&] { return source_window() == nullptr; }, 3000));

  // A window of the program closes on Ctrl+W from its page or its address box.
  for (const Focus where : {Focus::page, Focus::address}) {
    MainForm& other = MainForm::open_window(m_server.url("/one"));
    ASSERT_TRUE(pump_until([&] { return other.get_surface() && other.get_visible(); }, 5000));
    ormelin::testing::pump_for(300);
    if (where == Focus::page) other.set_focus(MainFormTestAccess{other}.browser().widget());
    xdotool({"key", "ctrl+w"}, &other);
    EXPECT_TRUE(pump_until([&] { return MainForm::windows().empty(); }, 3000));
  }

  // Ctrl+Q closes every window.
  MainForm& other = MainForm::open_window(m_server.url("/one"));
  ASSERT_TRUE(pump_until([&] { return other.get_surface() && other.get_visible(); }, 5000));
  focus(Focus::page);
  xdotool({"key", "ctrl+q"});
  EXPECT_TRUE(pump_until([&] { return !m_form->get_visible() && MainForm::windows().empty(); }, 3000));
}

// Escape in the address box puts the page's address back over what was typed, selected.
TEST_F(BrowserKeys, EscapeInTheAddressBoxPutsThePagesAddressBack) {
  for (const char* keys : {"ctrl+l", "F6", "alt+d"}) {
    SCOPED_TRACE(keys);
    focus(Focus::page);
    xdotool({"key", keys});
    xdotool({"type", "elsewhere"});
    ASSERT_EQ(std::string(m_access->address().get_text()).rfind("elsewhere", 0), 0u);
    xdotool({"key", "Escape"});
    EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/two"));
    EXPECT_TRUE(address_selected_and_focused());
  }
}

namespace {

// The engine's own question over the page ("leave page?"), found by its type among the view's
// widgets; null while none is shown.
Gtk::Widget* engine_question(Gtk::Widget& view) {
  for (auto* child = view.get_first_child(); child; child = child->get_next_sibling()) {
    if (child->get_visible() && std::string(G_OBJECT_TYPE_NAME(child->gobj())).find("ScriptDialog") != std::string::npos)
      return child;
    if (auto* inner = engine_question(*child)) return inner;
  }
  return nullptr;
}

Gtk::Button* button_labelled(Gtk::Widget& widget, const std::string& label) {
  for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* button = dynamic_cast<Gtk::Button*>(child); button && std::string(button->get_label()) == label)
      return button;
    if (auto* inner = button_labelled(*child, label)) return inner;
  }
  return nullptr;
}

}  // namespace

// A page with unsaved work asks before it goes, for a typed address, Ctrl+W and Ctrl+Q alike:
// Stay on Page keeps the window, the text and the page's address; Leave Page closes it.
TEST_F(BrowserKeys, AnAddressCtrlWAndCtrlQAskThePageBeforeItGoes) {
  MainForm::set_accelerators(*std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default()));
  m_server.add("/draft", {200, "text/html",
                          "<title>Draft</title><textarea id=t autofocus></textarea><script>"
                          "addEventListener('beforeunload', (event) => { event.preventDefault(); event.returnValue = ''; });"
                          "</script>"});
  open(m_server.url("/draft"));
  Gtk::Widget& view = m_access->browser().widget();
  focus(Focus::page);
  // Keys reach the text box once the page knows it has the focus; the text is typed by a
  // person (so the page may ask now), and its whole arrival is the witness that typing is over.
  const auto page_says = [&](const std::string& body, const std::string& json) {
    return pump_until([&] {
      const auto answer = try_evaluate(body, 1000);
      return answer && answer->ok && answer->json == json;
    }, 5000);
  };
  ASSERT_TRUE(page_says("return document.hasFocus() && document.activeElement.id === 't';", "true"));
  xdotool({"type", "draft"});
  ASSERT_TRUE(page_says("return document.getElementById('t').value;", "\"draft\""));
  // An address typed into the box asks too; staying puts the page's address back in the box.
  const std::string elsewhere = m_server.url("/elsewhere");
  for (const char* keys : {"address", "ctrl+w", "ctrl+q"}) {
    SCOPED_TRACE(keys);
    if (keys == std::string("address")) {
      xdotool({"key", "ctrl+l"});
      xdotool({"type", elsewhere});
      xdotool({"key", "Return"});
    } else {
      focus(Focus::page);
      xdotool({"key", keys});
    }
    ASSERT_TRUE(pump_until([&] { return engine_question(view) != nullptr || !m_form->get_visible(); }, 5000));
    ASSERT_TRUE(m_form->get_visible()) << "the window closed without the page's question";
    xdotool({"key", "Escape"});  // Stay on Page
    ASSERT_TRUE(pump_until([&] { return engine_question(view) == nullptr; }, 5000));
    EXPECT_EQ(evaluate("return document.getElementById('t').value;"), "\"draft\"");
    EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/draft"));
  }
  // The window was still there to ask again: this time the person leaves.
  focus(Focus::page);
  xdotool({"key", "ctrl+w"});
  ASSERT_TRUE(pump_until([&] { return engine_question(view) != nullptr; }, 5000));
  Gtk::Button* leave = button_labelled(*engine_question(view), "Leave Page");
  ASSERT_TRUE(leave);
  leave->activate();
  EXPECT_TRUE(pump_until([&] { return !m_form->get_visible(); }, 5000));
}

}  // namespace ormelin::testing_support

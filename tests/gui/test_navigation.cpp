#include "tests/gui/main_form_fixture.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace ormelin::testing_support {

using ormelin::testing::band_page;
using ormelin::testing::pump_until;

class NavigationTest : public MainFormTest {
protected:
  void SetUp() override {
    m_server.add("/one", {200, "text/html", "<title>One</title><p>one</p>"});
    m_server.add("/two", {200, "text/html", "<title>Two</title><p>two</p>"});
    m_server.add("/three", {200, "text/html", "<title>Three</title><p>three</p>"});
    MainFormTest::SetUp();
  }
};

TEST_F(NavigationTest, CompletionUpdatesAddressBoxAndStatusPanel) {
  EXPECT_EQ(std::string(m_access->address().get_text()), WebBrowser::home_page_url());
  open(m_server.url("/one"));
  EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/one"));
  EXPECT_EQ(m_access->status(), m_server.url("/one"));
  EXPECT_TRUE(m_access->links_enabled());
  EXPECT_FALSE(m_access->stop().has_css_class("loading"));

  // While a slow page loads, the stop button shows the loading image and links are off.
  m_server.add("/slow", {200, "text/html", "<p>slow</p>", 1500});
  m_access->address().set_text(m_server.url("/slow"));
  m_access->address_key(GDK_KEY_Return, Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK);
  ASSERT_TRUE(pump_until([&] { return m_access->browser().is_loading(); }));
  EXPECT_TRUE(m_access->stop().has_css_class("loading"));
  EXPECT_FALSE(m_access->links_enabled());
  m_access->address().set_text("typed while loading");
  wait_loaded();
  EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/slow"));
}

TEST_F(NavigationTest, BackAndForwardFollowHistoryAndAltArrows) {
  open(m_server.url("/one"));
  open(m_server.url("/two"));
  EXPECT_TRUE(m_access->back().get_sensitive());
  EXPECT_FALSE(m_access->forward().get_sensitive());

  // Alt+Right does nothing while forward is disabled, not even a step back; Alt+Shift+Left is
  // not Alt+Left. The keys are handled inside the call, and the engine shows the address of a
  // step it was asked for at once, before any load: no time needs to pass to see one.
  m_access->key(GDK_KEY_Right, Gdk::ModifierType::ALT_MASK);
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));
  m_access->key(GDK_KEY_Left, Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SHIFT_MASK);
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));

  // Alt+Left clicks back, also with the tool bar hidden.
  activate("toolbar");
  EXPECT_FALSE(m_access->cool_bar().get_visible());
  m_access->key(GDK_KEY_Left, Gdk::ModifierType::ALT_MASK);
  wait_loaded();
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/one"));
  EXPECT_TRUE(m_access->forward().get_sensitive());
  m_access->key(GDK_KEY_Right, Gdk::ModifierType::ALT_MASK);
  wait_loaded();
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));
  activate("toolbar");
  EXPECT_TRUE(m_access->cool_bar().get_visible());
}

TEST_F(NavigationTest, AddressBoxClickSelectsOrNavigates) {
  open(m_server.url("/one"));
  m_access->address_click();
  int start = 0, end = 0;
  ASSERT_TRUE(m_access->address().get_selection_bounds(start, end));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, static_cast<int>(m_access->address().get_text().size()));

  // Differing only by a trailing slash or letter case counts as different: a click navigates.
  m_access->address().set_text(m_server.url("/two"));
  m_access->address_click();
  wait_loaded();
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/two"));
}

// A page that goes fullscreen has the window to itself; the bars come back as they were, a
// status bar hidden through the View menu staying hidden.
TEST_F(NavigationTest, FullscreenPageHidesTheBarsUntilItLeaves) {
  open(m_server.url("/one"));
  activate("statusbar");
  ASSERT_FALSE(m_access->status_bar().get_visible());
  auto bars_shown = [&] {
    return std::vector<bool>{m_access->menu_bar().get_visible(), m_access->cool_bar().get_visible(),
                             m_access->status_bar().get_visible()};
  };
  evaluate("await document.documentElement.requestFullscreen(); return null;");
  EXPECT_TRUE(pump_until([&] { return bars_shown() == std::vector<bool>{false, false, false}; }, 5000));
  evaluate("await document.exitFullscreen(); return null;");
  EXPECT_TRUE(pump_until([&] { return bars_shown() == std::vector<bool>{true, true, false}; }, 5000));
}

TEST_F(NavigationTest, EditModeMakesLaterPagesEditable) {
  open(m_server.url("/one"));
  EXPECT_EQ(evaluate("return document.designMode;"), "\"off\"");
  activate("edit-enabled");  // ticks the item and refreshes
  wait_loaded();
  EXPECT_EQ(evaluate("return document.designMode;"), "\"on\"");
  open(m_server.url("/two"));
  EXPECT_EQ(evaluate("return document.designMode;"), "\"on\"");
  activate("edit-enabled");
  wait_loaded();
  EXPECT_EQ(evaluate("return document.designMode;"), "\"off\"");
}

TEST_F(NavigationTest, UnreachableAndMalformedAddressesLeaveAUsableWindow) {
  const std::string refused = "http://127.0.0.1:" + std::to_string(ormelin::testing::closed_port()) + "/";
  // A failed load ends, and then the engine loads its error page, which tells the failure, as
  // a load of its own. That page, shown and loaded, is the witness that the browser is done
  // with the address: the engine has nothing more to load for it.
  std::string failure;
  int before = 0;
  auto failed = m_access->browser().signal_load_failed().connect(
      [&](const std::string&, const std::string& error) { failure = error; });
  auto done_with_address = [&] {
    if (m_access->browser().is_loading()) return false;
    if (failure.empty()) return true;  // no failure, no error page
    if (m_completed < before + 2) return false;  // the failed load, then the error page's
    const auto text = try_evaluate("return document.body ? document.body.innerText : '';", 1000);
    return text && text->ok && text->json.find(failure) != std::string::npos;
  };
  for (const std::string& address : {refused, std::string(), std::string("::not an address::")}) {
    m_access->address().set_text(address);
    before = m_completed;
    failure.clear();
    m_access->address_key(GDK_KEY_Return, Gdk::ModifierType(0));
    // The load must have been tried and ended, not merely not yet begun.
    EXPECT_TRUE(pump_until([&] { return m_completed > before && !m_access->browser().is_loading(); }, 15000))
        << address;
    EXPECT_TRUE(pump_until(done_with_address, 20000)) << address << ": no error page for \"" << failure << "\"";
    EXPECT_TRUE(take_messages().empty()) << address;
  }
  failed.disconnect();
  open(m_server.url("/three"));
  EXPECT_TRUE(pump_until([&] { return m_access->status() == m_server.url("/three"); })) << m_access->status();
}

TEST_F(NavigationTest, FailingCommandReachesTheErrorReport) {
  // Going back with no history is an error of the browser, shown with its full stop.
  while (m_access->browser().can_go_back()) {
    m_access->browser().go_back();
    wait_loaded();
  }
  activate("back");
  const auto messages = take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "There is no earlier page to go back to.");
  open(m_server.url("/one"));  // and the window goes on working
}

TEST_F(NavigationTest, CrashedPageProcessIsSaidAndRefreshBringsThePageBack) {
  open(m_server.url("/one"));
  m_access->browser().terminate_web_process();
  ASSERT_TRUE(pump_until([&] { return m_access->status().find("Refresh") != std::string::npos; }, 10000))
      << m_access->status();
  activate("refresh");
  wait_loaded();
  EXPECT_EQ(evaluate("return document.title;"), "\"One\"");
}

TEST_F(NavigationTest, ViewTogglesHideTheBarsAndQualityIsARadioGroup) {
  activate("statusbar");
  EXPECT_FALSE(m_access->status_bar().get_visible());
  activate("statusbar");
  EXPECT_TRUE(m_access->status_bar().get_visible());

  int state = 0;
  m_form->lookup_action("jpg-quality")->get_state(state);
  EXPECT_EQ(state, 90);
  EXPECT_EQ(JpegQuality, 90);
  for (const int tag : {30, 50, 100, 100, 90}) {
    activate("jpg-quality", Glib::Variant<std::int32_t>::create(tag));
    m_form->lookup_action("jpg-quality")->get_state(state);
    EXPECT_EQ(state, tag);
    EXPECT_EQ(JpegQuality, tag);
  }
}

namespace {

std::string status_field(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return line.substr(field.size() + 1);
  return {};
}

bool descends_from(std::string pid, const std::string& ancestor) {
  for (int depth = 0; depth < 8 && !pid.empty() && pid != "0"; ++depth) {
    pid = status_field(pid, "PPid");
    pid.erase(0, pid.find_first_not_of(" \t"));
    if (pid == ancestor) return true;
  }
  return false;
}

}  // namespace

// The engine's web process runs in its sandbox: in a PID namespace of its own.
TEST_F(NavigationTest, PagesRunInTheEnginesSandbox) {
  open(m_server.url("/one"));
  const std::string self = std::to_string(::getpid());
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream command(entry.path() / "comm");
    std::string name;
    std::getline(command, name);
    if (name.rfind("WebKitWebProces", 0) != 0 || !descends_from(pid, self)) continue;
    ++found;
    std::istringstream namespaces(status_field(pid, "NSpid"));
    int levels = 0;
    for (std::string level; namespaces >> level;) ++levels;
    EXPECT_GE(levels, 2) << "web process " << pid << " runs outside a sandbox";
  }
  EXPECT_GE(found, 1);
}

}  // namespace ormelin::testing_support

namespace ormelin::testing_support {

// Help > Contact on a computer without a mail program says so and shows the address,
// selectable for copying.
TEST_F(NavigationTest, ContactWithoutAMailProgramShowsTheAddress) {
  if (Gio::AppInfo::get_default_for_uri_scheme("mailto")) GTEST_SKIP() << "a mail program is set up here";
  activate("contact");
  Gtk::MessageDialog* box = nullptr;
  ASSERT_TRUE(pump_until([&] {
    for (auto* window : Gtk::Window::list_toplevels())
      if (auto* each = dynamic_cast<Gtk::MessageDialog*>(window); each && each->get_visible()) box = each;
    return box != nullptr;
  }, 5000));
  EXPECT_NE(std::string(box->property_text().get_value()).find(MainForm::kMakerMail), std::string::npos);
  bool selectable = false;
  for (auto* child = box->get_message_area()->get_first_child(); child; child = child->get_next_sibling())
    if (auto* label = dynamic_cast<Gtk::Label*>(child); label && label->get_visible()) selectable = label->get_selectable();
  EXPECT_TRUE(selectable);
  take_messages();
}

// Links the engine does not load itself, clicked for real. Runs alone (tests/CMakeLists.txt).
class NavigationClicks : public NavigationTest {};

// A mailto: or unknown-scheme link, or such an address typed, goes to the desktop's program for
// it and the page stays; without one, a message says so and names the link.
TEST_F(NavigationClicks, OutsideLinksGoToTheDesktopAndThePageStays) {
  if (Gio::AppInfo::get_default_for_uri_scheme("mailto")) GTEST_SKIP() << "a mail program is set up here";
  auto box = [](int top) {
    return "style='position:absolute;left:0;top:" + std::to_string(top) + "px;width:300px;height:60px;display:block'";
  };
  m_server.add("/outside", {200, "text/html",
                            "<title>Outside</title><body style='margin:0'>"
                            "<a href='mailto:someone@example.org?subject=Hi' " + box(0) + ">mail</a>"
                            "<a href='ormelin-nowhere:thing' " + box(100) + ">unknown</a>"});
  open(m_server.url("/outside"));
  ASSERT_TRUE(pump_until([&] { return m_form->get_surface() != nullptr; }, 5000));
  const int loads = m_completed;
  for (const auto& [y, link] : {std::pair{20, "mailto:someone@example.org?subject=Hi"}, {120, "ormelin-nowhere:thing"}}) {
    SCOPED_TRACE(link);
    click_page(50, y);
    std::vector<std::string> messages;
    ASSERT_TRUE(pump_until([&] { return !(messages = take_messages()).empty(); }, 5000)) << "the link did nothing";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(link), std::string::npos) << messages[0];
    EXPECT_EQ(evaluate("return document.title;"), "\"Outside\"");
  }
  // The same address typed into the address box: the box shows the page's address again.
  m_access->address().set_text("mailto:someone@example.org");
  m_access->address_key(GDK_KEY_Return, Gdk::ModifierType(0));
  std::vector<std::string> messages;
  ASSERT_TRUE(pump_until([&] { return !(messages = take_messages()).empty(); }, 5000)) << "the address did nothing";
  EXPECT_NE(messages[0].find("mailto:someone@example.org"), std::string::npos) << messages[0];
  EXPECT_EQ(std::string(m_access->address().get_text()), m_server.url("/outside"));
  EXPECT_EQ(m_completed, loads);
  EXPECT_EQ(m_access->browser().location_url(), m_server.url("/outside"));
}

}  // namespace ormelin::testing_support

// How the browser's async calls end: exactly once, never inside the call that asked, and never
// once the browser (or the object that asked) has gone.
#include "capture/page_capture.h"
#include "platform/web_browser.h"
#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <memory>

namespace ormelin {

using testing::pump_until;

namespace {

// Loads the built-in start page into `browser`.
void load_start_page(WebBrowser& browser) {
  bool loaded = false;
  auto connection = browser.signal_document_complete().connect([&](const std::string&) { loaded = true; });
  browser.go_home();
  ASSERT_TRUE(pump_until([&] { return loaded; }));
  connection.disconnect();
}

}  // namespace

TEST(WebBrowserLifetime, AnswersKnownAtOnceComeFromTheMainLoopOnce) {
  WebBrowser browser(WebBrowser::Session::Ephemeral);
  int resources = 0, cookies_none = 0, cookies_bad = 0, finds = 0;
  std::string resource_error, cookie_error;
  browser.signal_find_result().connect([&](unsigned matches, unsigned current) {
    ++finds;
    EXPECT_EQ(matches, 0u);
    EXPECT_EQ(current, 0u);
  });

  browser.main_resource([&](const MainResource& resource) {
    ++resources;
    resource_error = resource.error;
  });
  browser.set_cookies_for("http://127.0.0.1/", {}, [&](const std::string& error) {
    ++cookies_none;
    EXPECT_EQ(error, "");
  });
  browser.set_cookies_for("no address", {{"name", "value"}}, [&](const std::string& error) {
    ++cookies_bad;
    cookie_error = error;
  });
  browser.find("");
  int captures = 0;
  std::string capture_error;
  const auto capture = capture_page(browser, "page.gif", {}, [&](const CaptureOutcome& outcome) {
    ++captures;
    capture_error = outcome.error;
  });
  EXPECT_EQ(resources + cookies_none + cookies_bad + finds + captures, 0) << "answered inside the call";

  ASSERT_TRUE(pump_until([&] { return resources && cookies_none && cookies_bad && finds && captures; }));
  EXPECT_NE(capture_error.find("\"page.gif\""), std::string::npos) << capture_error;

  // A second round, asked after the first was answered, is the witness: had any first answer
  // come twice, it would have come before the second round's.
  bool witnessed = false;
  browser.main_resource([&](const MainResource&) { witnessed = true; });
  ASSERT_TRUE(pump_until([&] { return witnessed; }));
  EXPECT_EQ(resources, 1);
  EXPECT_EQ(cookies_none, 1);
  EXPECT_EQ(captures, 1);
  EXPECT_EQ(cookies_bad, 1);
  EXPECT_EQ(finds, 1);
  EXPECT_EQ(resource_error, "There is no document");
  EXPECT_NE(cookie_error.find("host"), std::string::npos) << cookie_error;
}

namespace {

// Asks `browser` everything that answers later, counting the answers in `answers`.
void ask_everything(WebBrowser& browser, int& answers) {
  browser.run_script(PageScript{"await new Promise(resolve => setTimeout(resolve, 100)); return 1;", "test"},
                     [&](const ScriptResult&) { ++answers; });
  browser.snapshot_full_document([&](const SnapshotResult&) { ++answers; });
  browser.main_resource([&](const MainResource&) { ++answers; });
  browser.collect_frame_links([&](const FrameLinksResult&) { ++answers; }, 100);
  browser.clear_website_data([&](const std::string&) { ++answers; });
  browser.document_charset([&](const std::string&) { ++answers; });
}
constexpr int kEveryAnswer = 6;

}  // namespace

TEST(WebBrowserLifetime, NothingAnswersOnceTheBrowserHasGone) {
  // The witness: a second browser asked the same right after the first has gone. Its answers
  // come after the ones the first would have given, had it still been there to give them.
  auto browser = std::make_unique<WebBrowser>(WebBrowser::Session::Ephemeral);
  WebBrowser witness(WebBrowser::Session::Ephemeral);
  load_start_page(*browser);
  load_start_page(witness);
  int answers = 0, witnessed = 0;
  ask_everything(*browser, answers);
  browser.reset();
  ask_everything(witness, witnessed);
  ASSERT_TRUE(pump_until([&] { return witnessed == kEveryAnswer; }));
  EXPECT_EQ(answers, 0);

  // Answered at once, but the browser goes before the main loop turns. The witness's answer
  // comes from the main loop after the one the first browser had queued.
  browser = std::make_unique<WebBrowser>(WebBrowser::Session::Ephemeral);
  browser->main_resource([&](const MainResource&) { ++answers; });
  browser.reset();
  bool witness_answered = false;
  WebBrowser empty_witness(WebBrowser::Session::Ephemeral);
  empty_witness.main_resource([&](const MainResource&) { witness_answered = true; });
  ASSERT_TRUE(pump_until([&] { return witness_answered; }));
  EXPECT_EQ(answers, 0);
}

TEST(WebBrowserLifetime, CallbackTiedToItsAskerGoesWithIt) {
  struct Asker : sigc::trackable {};
  WebBrowser browser(WebBrowser::Session::Ephemeral);
  load_start_page(browser);

  auto asker = std::make_unique<Asker>();
  int answered = 0, gone = 0;
  browser.run_script(PageScript{"return 1;", "test"}, tied_to<const ScriptResult&>(*asker, [&](const ScriptResult& result) {
    EXPECT_TRUE(result.ok);
    ++answered;
  }));
  ASSERT_TRUE(pump_until([&] { return answered == 1; }));

  browser.run_script(PageScript{"return 2;", "test"}, tied_to<const ScriptResult&>(
                                      *asker, [&](const ScriptResult&) { ++answered; },
                                      [&](const ScriptResult&) { ++gone; }));
  asker.reset();
  ASSERT_TRUE(pump_until([&] { return gone == 1; }));
  EXPECT_EQ(answered, 1);
}

}  // namespace ormelin

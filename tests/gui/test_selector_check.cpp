// ormelin-snap's selector check borrows a view that outlives it: once its time bound has given
// the view back to the pool, the engine's answer can still come, after the check is gone.
#include "snap/engine/selector_check.h"

#include "tests/support/main_loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <unistd.h>

namespace ormelin::testing {

namespace {

// The engine's page processes below this process.
std::set<pid_t> own_web_processes() {
  std::map<long, long> parents;
  std::set<long> web;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long parent = 0;
    fields >> state >> parent;
    parents[std::stol(name)] = parent;
    if (text.find("(WebKitWebProces") != std::string::npos) web.insert(std::stol(name));
  }
  std::set<pid_t> found;
  for (const long pid : web) {
    long above = parents[pid];
    for (int depth = 0; above > 1 && above != ::getpid() && depth < 32; ++depth) above = parents[above];
    if (above == ::getpid()) found.insert(static_cast<pid_t>(pid));
  }
  return found;
}

}  // namespace

// The page process is held still while the check's script waits in it, so the bound ends the
// check first; the check is destroyed (its memory overwritten, as a later allocation would),
// then the process goes on and answers. The answer must run nothing of the check's: a second
// script on the same view, answered after it, is the witness.
TEST(SelectorCheckLifetime, AnAnswerAfterTheCheckHasGoneRunsNothing) {
  SnapOptions options;
  options.selector = "div";
  SnapViewPool views(options);
  std::set<pid_t> held;
  {
    // The view the check will borrow; once its blank page has loaded (just before the check
    // sends its script, whose handler comes after this one), its page processes stop.
    auto view = views.take();
    view->browser().signal_download_complete().connect([&held] {
      held = own_web_processes();
      for (const pid_t pid : held) ::kill(pid, SIGSTOP);
    });
    views.give_back(std::move(view));
  }
  ASSERT_EQ(views.waiting(), 1u);

  int answers = 0;
  bool held_first = false;  // the script was sent before the bound ended the check
  alignas(SelectorCheck) unsigned char storage[sizeof(SelectorCheck)];
  auto* check = new (storage) SelectorCheck(
      options, views,
      [&](const std::string&) {
        ++answers;
        held_first = !held.empty();
      },
      std::chrono::milliseconds(5000));
  ASSERT_TRUE(pump_until([&] { return answers > 0; }, 30000));
  ASSERT_TRUE(held_first) << "the bound came before the blank page had loaded";
  ASSERT_EQ(views.waiting(), 1u) << "the bound gave the view back";
  check->~SelectorCheck();
  std::memset(storage, 0xA5, sizeof storage);

  for (const pid_t pid : held) ::kill(pid, SIGCONT);
  auto view = views.take();
  bool witnessed = false;
  view->browser().run_isolated_script(PageScript{"return 1;", "test"}, [&witnessed](const ScriptResult&) { witnessed = true; });
  ASSERT_TRUE(pump_until([&] { return witnessed; }, 30000));
  EXPECT_EQ(answers, 1);
}

}  // namespace ormelin::testing

// ormelin started as a person or a desktop starts it: its options, a missing display, and an
// address given on the command line, against pages served on 127.0.0.1.
#include "tests/support/main_loop.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_profile.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <csignal>
#include <fstream>

namespace ormelin::testing {

namespace {

struct Finished {
  int status = -1;
  std::string out, err;
};

// Runs ormelin to its end with `environment` changed: each entry NAME=VALUE sets, NAME unsets.
Finished run_ormelin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
  std::vector<std::string> argv{ORMELIN_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (auto& argument : argv) args.push_back(argument.data());
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (const auto& entry : environment) {
    const auto equals = entry.find('=');
    envp = equals == std::string::npos
               ? g_environ_unsetenv(envp, entry.c_str())
               : g_environ_setenv(envp, entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), TRUE);
  }
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                                &wait_status, &error);
  g_strfreev(envp);
  Finished finished;
  if (!ran) {
    ADD_FAILURE() << "cannot run ormelin: " << error->message;
    g_error_free(error);
    return finished;
  }
  finished.out = out;
  finished.err = err;
  g_free(out);
  g_free(err);
  finished.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return finished;
}

const std::vector<std::string> kNoDisplay{"DISPLAY", "WAYLAND_DISPLAY"};

bool one_line(const std::string& text) {
  return !text.empty() && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

}  // namespace

TEST(OrmelinCommand, OptionsAnswerWithoutOpeningAWindow) {
  // Without a display, so that a command line taken for an address fails instead of opening
  // a window.
  const std::string version = "Ormelin " ORMELIN_VERSION "\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out_starts, err_starts;
  } cases[] = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "Usage: ormelin [OPTION] [ADDRESS]\n", ""},
      {{"-h", "http://example.org/"}, 0, "Usage: ormelin", ""},
      {{"--bogus"}, 2, "", "ormelin: unknown option --bogus"},
      {{"http://127.0.0.1/a", "http://127.0.0.1/b"}, 2, "", "ormelin: give at most one address"},
      {{""}, 2, "", "ormelin: the address is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Finished finished = run_ormelin(c.arguments, kNoDisplay);
    EXPECT_EQ(finished.status, c.status) << finished.err;
    EXPECT_EQ(finished.out.rfind(c.out_starts, 0), 0u) << finished.out;
    EXPECT_EQ(finished.err.rfind(c.err_starts, 0), 0u) << finished.err;
    if (c.status == 0) {
      EXPECT_EQ(finished.err, "");
    } else {
      EXPECT_TRUE(one_line(finished.err)) << finished.err;
    }
  }
  EXPECT_EQ(run_ormelin({"--version"}, kNoDisplay).out, version);
}

TEST(OrmelinCommand, WithoutADisplaySaysSoAndPointsToOrmelinSnap) {
  struct Case {
    std::vector<std::string> environment;
    std::string says;
  } cases[] = {
      {kNoDisplay, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"DISPLAY=", "WAYLAND_DISPLAY="}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"WAYLAND_DISPLAY", "DISPLAY=:4093"}, "cannot open the display :4093"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    for (const auto& arguments : {std::vector<std::string>{}, {"http://127.0.0.1/"}}) {
      const Finished finished = run_ormelin(arguments, c.environment);
      EXPECT_EQ(finished.status, 1);
      EXPECT_TRUE(one_line(finished.err)) << finished.err;
      EXPECT_EQ(finished.err.rfind("ormelin: ", 0), 0u) << finished.err;
      EXPECT_NE(finished.err.find(c.says), std::string::npos) << finished.err;
      EXPECT_NE(finished.err.find("ormelin-snap"), std::string::npos) << finished.err;
    }
  }
}

// The page given on the command line asks the server for a picture when it has loaded; the
// start page never does.
class OrmelinOpensAddress : public ::testing::Test {
protected:
  void SetUp() override {
    const char* x11 = g_getenv("DISPLAY");
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    if (!(x11 && *x11) && !(wayland && *wayland)) GTEST_SKIP() << "needs a display (run under xvfb-run)";
  }

  std::string page(const std::string& beacon) const {
    return "<!DOCTYPE html><title>Given</title><p>given at start</p><img src=\"" + m_server.url(beacon) + "\">";
  }

  // Starts ormelin with `arguments` in `folder`, until the page has asked for `beacon` (then it is
  // ended) or a minute has passed. Returns what it wrote to stderr.
  std::string open(const std::vector<std::string>& arguments, const std::string& beacon) {
    std::vector<std::string> argv{"env", "-C", m_folder.path().string(), ORMELIN_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string error;
    run_command(argv, &error, 60000, [&] { return m_server.requests(beacon) > 0 ? SIGTERM : 0; });
    return error;
  }

  TestServer m_server;
  TestFolder m_folder;
};

TEST_F(OrmelinOpensAddress, WebAddressAndLocalFilesOpenInsteadOfTheHomePage) {
  m_server.add("/beacon.png", {200, "image/png", ""});
  m_server.add("/file-beacon.png", {200, "image/png", ""});
  m_server.add("/relative-beacon.png", {200, "image/png", ""});
  m_server.add("/given", {200, "text/html", page("/beacon.png")});
  std::ofstream(m_folder.file("absolute page.html")) << page("/file-beacon.png");
  std::ofstream(m_folder.file("relative.html")) << page("/relative-beacon.png");

  struct Case {
    std::string argument, beacon;
  } cases[] = {
      {m_server.url("/given"), "/beacon.png"},
      {m_folder.file("absolute page.html"), "/file-beacon.png"},
      {"relative.html", "/relative-beacon.png"},
  };
  for (const auto& c : cases) {
    const std::string error = open({c.argument}, c.beacon);
    EXPECT_GE(m_server.requests(c.beacon), 1) << c.argument << " did not open; ormelin said: " << error;
    // Nothing of gtkmm is used before the application has set it up.
    EXPECT_EQ(error.find("Glib::"), std::string::npos) << error;
  }
}

// The window keeps its website data in the profile it was started with: here the test's own.
TEST_F(OrmelinOpensAddress, KeepsItsWebsiteDataInTheProfileItInherits) {
  ASSERT_NE(test_profile(), nullptr);
  m_server.add("/beacon.png", {200, "image/png", ""});
  m_server.add("/given", {200, "text/html", page("/beacon.png")});
  const std::string error = open({m_server.url("/given")}, "/beacon.png");
  ASSERT_GE(m_server.requests("/beacon.png"), 1) << "ormelin said: " << error;
  EXPECT_TRUE(std::filesystem::is_directory(test_profile()->home() / ".cache" / "ormelin"));
}

}  // namespace ormelin::testing

// ormelin-snap through the user's warm engine: the same files, lines and exit status as a run
// on its own, and a run that goes on by itself whenever the engine cannot take it.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a run left in its folder: each name with its bytes (a regular file) or its type.
std::map<std::string, std::string> folder_contents(const fs::path& folder) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_symlink()) contents[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) contents[name] = read_text(entry.path());
    else if (entry.is_fifo()) contents[name] = "fifo";
    else if (entry.is_directory()) contents[name] = "folder";
    else contents[name] = "other";
  }
  return contents;
}

struct Outcome {
  int status = 0;
  std::string error;
  std::map<std::string, std::string> files;
};

pid_t pid_of(const std::string& process) { return static_cast<pid_t>(std::stol(process.substr(0, process.find(' ')))); }

}  // namespace

class SnapWarmTest : public ::testing::Test {
protected:
  SnapWarmTest()
      : m_marker(std::to_string(getpid())), m_marker_variable("ORMELIN_TEST_WARM", m_marker),
        m_snap_variable("SNAP", std::string(ORMELIN_SNAP_PATH)), m_keep_warm_variable("ORMELIN_SNAP_KEEP_WARM", {}) {
    m_server.add("/bands", {200, "text/html", band_page(1200, 400)});
    m_server.add("/slow", {200, "text/html", band_page(800, 400), 3000});
  }
  // No engine outlives its test.
  ~SnapWarmTest() override {
    for (const auto& engine : engines()) kill(pid_of(engine), SIGTERM);
    pump_until([this] { return engines().empty(); }, 30000);
  }

  // The warm engines this test started (their processes have its marker, as their runs had).
  std::vector<std::string> engines() const {
    std::vector<std::string> found;
    for (const auto& process : processes_with_environment("ORMELIN_TEST_WARM=" + m_marker))
      if (process.find(" warm-engine ") != std::string::npos) found.push_back(process);
    return found;
  }
  static fs::path engine_socket() { return fs::path(std::getenv("XDG_RUNTIME_DIR")) / "ormelin-snap" / "engine.sock"; }

  // `script` run by /bin/sh in a fresh folder `name`, $SNAP the command.
  Outcome shell(const std::string& name, const std::string& script) {
    const fs::path folder = m_folder.path() / name;
    fs::create_directories(folder);
    Outcome outcome;
    outcome.status = run_command({"/bin/sh", "-c", "cd \"$1\" && " + script, "sh", folder.string()}, &outcome.error);
    outcome.files = folder_contents(folder);
    // The folder's own name, and a page's seconds in "ok" lines, differ from run to run.
    for (std::size_t at; (at = outcome.error.find(folder.string())) != std::string::npos;)
      outcome.error.replace(at, folder.string().size(), "FOLDER");
    outcome.error = std::regex_replace(outcome.error, std::regex("(ok \\S+ \\d+x\\d+) [0-9.]+"), "$1 S");
    return outcome;
  }

  // A run whose engine is warm, started if needed; standard error in `error`.
  int warm(std::vector<std::string> arguments, std::string* error = nullptr,
           const std::function<int()>& while_running = {}, bool own_group = false) {
    arguments.insert(arguments.begin(), ORMELIN_SNAP_PATH);
    ScopedEnvironment keep("ORMELIN_SNAP_KEEP_WARM", "120");
    if (!while_running) return run_command(arguments, error);
    return run_command(arguments, error, 120000, while_running, own_group);
  }

  std::string m_marker;
  ScopedEnvironment m_marker_variable, m_snap_variable, m_keep_warm_variable;
  TestServer m_server;
  TestFolder m_folder;
};

TEST_F(SnapWarmTest, SameFilesLinesAndStatusAsARunOnItsOwn) {
  const std::string bands = m_server.url("/bands");
  m_server.add("/box", {200, "text/html",
                        "<!DOCTYPE html><body style='margin:0'><div class='ad' style='height:50px;background:#f00'>"
                        "</div><div id='box' style='width:120px;height:80px;background:#00f'></div>"});
  m_server.add("/missing", {404, "text/html", "<body>gone</body>"});
  // What one job stores (a cookie from the server and one from a script, local storage)
  // turns the next job's page red.
  m_server.add("/store", {200, "text/html",
                          "<body style='background:#0f0'><script>localStorage.setItem('x', '1');"
                          " document.cookie = 'script=1; max-age=3600';</script>"});
  m_server.add_headers("/store", {{"Set-Cookie", "server=1; Max-Age=3600"}});
  m_server.add("/show", {200, "text/html",
                         "<body style='background:#0f0'><script>if (localStorage.getItem('x') || document.cookie)"
                         " document.body.style.background = '#f00';</script>"});
  const std::string box = m_server.url("/box");
  const std::string store = m_server.url("/store");
  const std::string show = m_server.url("/show");
  const std::string missing = m_server.url("/missing");

  const std::pair<const char*, std::string> cases[] = {
      {"relative path", "\"$SNAP\" --width 400 " + bands + " page.png"},
      {"standard output", "\"$SNAP\" --width 400 --format jpg --quality 60 " + bands + " - > out.bin"},
      {"batch from standard input", "printf '%s a.png\\n%s sub/b.bmp\\n' " + bands + " " + box +
                                        " | { mkdir sub; \"$SNAP\" --width 300 --jobs 1 --batch -; }"},
      {"selector and hide", "\"$SNAP\" --width 300 --selector '#box' --hide .ad " + box + " box.png"},
      {"script file", "echo \"document.body.style.background = '#ff0'\" > s.js && \"$SNAP\" --width 300"
                      " --javascript s.js " + box + " js.png"},
      {"cut with a warning", "\"$SNAP\" --width 300 --max-height 300 " + bands + " cut.png"},
      {"existing file keeps its mode",
       ": > kept.png && chmod 640 kept.png && \"$SNAP\" --width 300 " + bands + " kept.png; stat -c %a kept.png > mode"},
      {"umask of the run", "umask 077 && \"$SNAP\" --width 300 " + bands + " new.png; stat -c %a new.png > mode"},
      {"fifo", "mkfifo pipe.png && { cat pipe.png > read.png & \"$SNAP\" --width 300 " + bands + " pipe.png; s=$?;"
               " wait; exit $s; }"},
      {"link", "ln -s target.png link.png && \"$SNAP\" --width 300 " + bands + " link.png"},
      {"local file", "printf '<body style=\"background:#0ff\">here' > p.html && \"$SNAP\" --width 200 p.html p.png"},
      {"server error", "\"$SNAP\" " + missing + " missing.png"},
      {"bad selector", "\"$SNAP\" --selector 'p[' " + bands + " bad.png"},
      {"wrong type", "\"$SNAP\" " + bands + " page.gif"},
      {"nothing kept between jobs",
       "\"$SNAP\" --width 200 " + store + " store.png && \"$SNAP\" --width 200 " + show + " show.png"},
  };
  std::vector<Outcome> cold;
  for (const auto& [name, script] : cases) cold.push_back(shell(std::string("cold-") + name, script));
  ASSERT_TRUE(engines().empty());
  {
    ScopedEnvironment keep("ORMELIN_SNAP_KEEP_WARM", "120");
    std::size_t i = 0;
    for (const auto& [name, script] : cases) {
      const Outcome warm = shell(std::string("warm-") + name, script);
      EXPECT_EQ(warm.status, cold[i].status) << name << ": " << warm.error;
      EXPECT_EQ(warm.error, cold[i].error) << name;
      EXPECT_TRUE(warm.files == cold[i].files) << name << ": the files differ";
      ++i;
    }
  }
  EXPECT_EQ(cold[0].status, 0) << cold[0].error;
  EXPECT_EQ(cold[0].files.count("page.png"), 1u);
  // The runs went through one engine, which takes the next one too.
  ASSERT_EQ(engines().size(), 1u);
  std::string error;
  EXPECT_EQ(warm({"--verbose", bands, m_folder.file("verbose.png")}, &error), 0) << error;
  EXPECT_EQ(error.find("without the warm engine"), std::string::npos) << error;
  EXPECT_EQ(engines().size(), 1u);
}

TEST_F(SnapWarmTest, AnEngineKilledDuringTheRunLeavesItToTheRunItself) {
  std::string error;
  ASSERT_EQ(warm({m_server.url("/bands"), m_folder.file("first.png")}, &error), 0) << error;
  ASSERT_EQ(engines().size(), 1u);
  const pid_t engine = pid_of(engines().front());
  const int status = warm({m_server.url("/slow"), m_folder.file("slow.png")}, &error, [&] {
    if (m_server.requests("/slow") == 1 && kill(engine, 0) == 0) kill(engine, SIGKILL);
    return 0;
  });
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(m_server.requests("/slow"), 2);  // the engine's, then the run's own
  EXPECT_EQ(read_image(m_folder.file("slow.png")).height, 800);
  // The socket the killed engine left does not stop the next engine.
  ASSERT_EQ(warm({m_server.url("/bands"), m_folder.file("again.png")}, &error), 0) << error;
  ASSERT_EQ(engines().size(), 1u);
  EXPECT_NE(pid_of(engines().front()), engine);
}

TEST_F(SnapWarmTest, CtrlCEndsTheJobInTheEngineAndTheEngineStays) {
  std::string error;
  ASSERT_EQ(warm({m_server.url("/bands"), m_folder.file("first.png")}, &error), 0) << error;
  ASSERT_EQ(engines().size(), 1u);
  const std::string engine = engines().front();
  const int status = warm(
      {m_server.url("/slow"), m_folder.file("slow.png")}, &error,
      [&] { return m_server.requests("/slow") == 1 ? SIGINT : 0; }, true);
  EXPECT_EQ(status, 130);
  EXPECT_EQ(error, "ormelin-snap: interrupted\n");
  EXPECT_FALSE(fs::exists(m_folder.file("slow.png")));
  EXPECT_EQ(m_server.requests("/slow"), 1);  // not run again on its own
  ASSERT_EQ(warm({"--verbose", m_server.url("/bands"), m_folder.file("next.png")}, &error), 0) << error;
  EXPECT_EQ(error.find("without the warm engine"), std::string::npos) << error;
  EXPECT_EQ(engines(), std::vector<std::string>{engine});
}

TEST_F(SnapWarmTest, BusyOrDifferentEngineRunsOnItsOwn) {
  std::string error;
  // A run in another time zone than the engine's: its pages would see another clock.
  {
    ScopedEnvironment zone("TZ", "Europe/Paris");
    ASSERT_EQ(warm({m_server.url("/bands"), m_folder.file("paris.png")}, &error), 0) << error;
  }
  ASSERT_EQ(engines().size(), 1u);
  {
    ScopedEnvironment zone("TZ", "UTC");
    EXPECT_EQ(warm({"--verbose", m_server.url("/bands"), m_folder.file("utc.png")}, &error), 0) << error;
    EXPECT_NE(error.find("without the warm engine: the engine is another build, or runs with another environment"),
              std::string::npos) << error;
  }
  // A run that comes while the engine captures another one.
  ScopedEnvironment zone("TZ", "Europe/Paris");
  std::optional<int> second;
  std::string second_error;
  const int first = warm({m_server.url("/slow"), m_folder.file("slow.png")}, &error, [&] {
    if (m_server.requests("/slow") == 1 && !second)
      second = run_command({ORMELIN_SNAP_PATH, "--verbose", m_server.url("/bands"), m_folder.file("busy.png")},
                           &second_error);
    return 0;
  });
  EXPECT_EQ(first, 0) << error;
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 0) << second_error;
  EXPECT_NE(second_error.find("without the warm engine: the engine is busy with another run"), std::string::npos)
      << second_error;
  EXPECT_EQ(read_image(m_folder.file("busy.png")).height, 1200);
}

TEST_F(SnapWarmTest, AnEngineOfAnotherBuildLeavesTheRunToItselfAndEnds) {
  // A build of its own: the command and the engine program beside it, copied.
  const fs::path bin = m_folder.path() / "bin";
  fs::create_directories(bin);
  const fs::path snap = bin / "ormelin-snap", engine = bin / "ormelin-snap-engine";
  fs::copy_file(ORMELIN_SNAP_PATH, snap);
  fs::copy_file(fs::path(ORMELIN_SNAP_PATH).parent_path() / "ormelin-snap-engine", engine);
  std::string error;
  ScopedEnvironment keep("ORMELIN_SNAP_KEEP_WARM", "120");
  ASSERT_EQ(run_command({snap.string(), m_server.url("/bands"), m_folder.file("a.png")}, &error), 0) << error;
  ASSERT_EQ(engines().size(), 1u);
  // The engine program rebuilt (here: its file changed) is another build.
  fs::last_write_time(engine, fs::last_write_time(engine) + std::chrono::seconds(10));
  EXPECT_EQ(run_command({snap.string(), "--verbose", m_server.url("/bands"), m_folder.file("b.png")}, &error), 0)
      << error;
  EXPECT_NE(error.find("without the warm engine: the engine is another build"), std::string::npos) << error;
  EXPECT_EQ(read_image(m_folder.file("b.png")).height, 1200);
  // Witness: the old engine, whose program is gone, ends; the next run starts the new one.
  EXPECT_TRUE(pump_until([this] { return engines().empty(); }, 30000));
  ASSERT_EQ(run_command({snap.string(), "--verbose", m_server.url("/bands"), m_folder.file("c.png")}, &error), 0)
      << error;
  EXPECT_EQ(error.find("without the warm engine"), std::string::npos) << error;
  EXPECT_EQ(engines().size(), 1u);
}

TEST_F(SnapWarmTest, TheEngineEndsAfterItsIdleSeconds) {
  std::string error;
  ASSERT_EQ(run_command({ORMELIN_SNAP_PATH, "--keep-warm", "3", m_server.url("/bands"), m_folder.file("a.png")}, &error),
            0) << error;
  // The folder and socket are the user's alone.
  struct stat folder {}, socket {};
  ASSERT_EQ(stat(engine_socket().parent_path().c_str(), &folder), 0);
  ASSERT_EQ(stat(engine_socket().c_str(), &socket), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(socket.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISSOCK(socket.st_mode));
  // Witness of the end: the engine's process and its socket are gone.
  EXPECT_TRUE(pump_until([this] { return engines().empty() && !fs::exists(engine_socket()); }, 60000));
  // A bad value in the environment is refused as a bad option is.
  ScopedEnvironment bad("ORMELIN_SNAP_KEEP_WARM", "soon");
  EXPECT_EQ(run_command({ORMELIN_SNAP_PATH, m_server.url("/bands"), m_folder.file("b.png")}, &error), 2);
  EXPECT_EQ(error, "ormelin-snap: ORMELIN_SNAP_KEEP_WARM takes a whole number of seconds from 0 to 604800, not "
                   "\"soon\"\n");
}

TEST_F(SnapWarmTest, AnotherUserCannotReachTheEngine) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  std::string error;
  ASSERT_EQ(warm({m_server.url("/bands"), m_folder.file("a.png")}, &error), 0) << error;
  const std::string path = engine_socket().string();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    _exit(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 1 : errno == EACCES ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
}

}  // namespace ormelin::testing

// ormelin-snap against hostile pages and hostile input, as a user who means harm (or makes a
// mistake) runs it: each case with its exit status, its message, what the output folder and
// $TMPDIR hold afterwards and whether any process of the run is left.
#include "tests/support/image_files.h"
#include "tests/support/main_loop.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_folder.h"
#include "tests/support/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ormelin::testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One command of the run: how it ended and what it left.
// Whether process `pid` has a handler of its own for SIGINT (its SigCgt mask in /proc).
bool catches_interrupt(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGINT - 1)) & 1;
  return false;
}

struct Ended {
  int status = 0;       // the exit status; -1 when a signal ended it
  int wait_status = 0;  // as waitpid() gave it
  std::string error;    // standard error
  double seconds = 0;
  std::vector<std::string> processes;  // of the run, still there once it has ended
};

}  // namespace

class SnapHostileTest : public ::testing::Test {
protected:
  SnapHostileTest()
      : m_home(m_folder.path() / "home"), m_tmp(m_folder.path() / "tmp"), m_out(m_folder.path() / "out"),
        m_home_variable("HOME", m_home.string()), m_tmp_variable("TMPDIR", m_tmp.string()),
        m_downloads_variable("XDG_DOWNLOAD_DIR", (m_home / "Downloads").string()) {
    fs::create_directories(m_home / "Downloads");
    fs::create_directories(m_tmp);
    fs::create_directories(m_out);
  }

  std::string out(const std::string& name) const { return (m_out / name).string(); }

  // Runs `argv` (ormelin-snap unless it names a program of its own) with a marker in its
  // environment, so that whatever it started can be found afterwards. `signal_after`: that
  // signal goes to the command's whole process group (as a terminal's Ctrl+C does) after
  // that long.
  // With `from_handlers`, that time counts from the moment the command has its signal handlers
  // (before, the system is still loading its libraries and no code of the program has run), so
  // the moments tried are moments of the program's own start-up however loaded the machine is.
  Ended run(std::vector<std::string> argv, std::optional<std::pair<int, std::chrono::milliseconds>> signal_after = {},
            bool from_handlers = false) {
    if (argv.empty() || argv.front().rfind('/', 0) != 0) argv.insert(argv.begin(), ORMELIN_SNAP_PATH);
    const std::string marker = std::to_string(getpid()) + "-" + std::to_string(++m_runs);
    ScopedEnvironment run_marker("ORMELIN_TEST_RUN", marker);
    Ended ended;
    auto started = std::chrono::steady_clock::now();
    int child = 0;
    bool counting = !from_handlers;
    ended.status = run_command(
        argv, &ended.error, 120000,
        [&] {
          if (!signal_after) return 0;
          if (!counting) {
            if (!catches_interrupt(child)) return 0;
            counting = true;
            started = std::chrono::steady_clock::now();
          }
          if (std::chrono::steady_clock::now() - started < signal_after->second) return 0;
          return signal_after->first;
        },
        signal_after.has_value(), &ended.wait_status, &child);
    ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ended.processes = processes_with_environment("ORMELIN_TEST_RUN=" + marker);
    return ended;
  }

  // What every run must leave: nothing of its own in $TMPDIR, and no process.
  void expect_clean(const std::string& name, const Ended& ended) {
    EXPECT_TRUE(names_in(m_tmp).empty()) << name << ": " << names_in(m_tmp).front();
    EXPECT_TRUE(ended.processes.empty()) << name << ": " << ended.processes.front() << "\n"
                                         << where_process_waits(ended.processes.front());
  }

  TestServer m_server;
  TestFolder m_folder;
  fs::path m_home, m_tmp, m_out;
  ScopedEnvironment m_home_variable, m_tmp_variable, m_downloads_variable;
  int m_runs = 0;
};

TEST_F(SnapHostileTest, HostilePagesAndInputEndAsTheyShould) {
  const std::string green = "<!DOCTYPE html><body style='margin:0'><div id='box' style='height:200px;"
                            "background:#00ff00'></div>";
  m_server.add("/plain", {200, "text/html", green});
  // A download from a hidden frame and one from a link the page clicks itself, both named
  // after a file the user has.
  m_server.add("/report", {200, "application/octet-stream", "NEW CONTENT"});
  m_server.add_headers("/report", {{"Content-Disposition", "attachment; filename=\"keep.txt\""}});
  m_server.add("/downloads", {200, "text/html",
                              green + "<iframe style='display:none' src='/report'></iframe><script>"
                                      "const link = document.createElement('a'); link.href = '/report?2';"
                                      " link.download = 'keep.txt'; document.body.appendChild(link); link.click();"
                                      "</script>"});
  std::string query_received;
  m_server.add("/query", [&](const std::string& query) {
    query_received = query;
    return Response{200, "text/html", green};
  });
  // Leaves itself a moment after loading, for a page that looks different.
  m_server.add("/leaves", {200, "text/html",
                           green + "<script>addEventListener('load', () => setTimeout(() =>"
                                   " location.href = '/other', 30));</script>"});
  m_server.add("/other", {200, "text/html", "<body><h1 id='box' style='height:900px'>other</h1>"});
  m_server.add("/password", {401, "text/html", "<body>who are you?</body>"});
  m_server.add_headers("/password", {{"WWW-Authenticate", "Basic realm=\"test\""}});
  m_server.add("/never.png", {200, "image/png", "", 60000});
  m_server.add("/broken", {500, "text/html", "<body>down<img src='/never.png'></body>"});
  m_server.add("/stalls", {200, "text/html", green + "<img src='/never.png'>"});
  m_server.add("/to-passwd", {302, "text/html", ""});
  m_server.add_headers("/to-passwd", {{"Location", "file:///etc/passwd"}});

  {
    std::ofstream(m_home / "keep.txt") << "ORIGINAL";
    std::ofstream(m_home / "Downloads" / "keep.txt") << "ORIGINAL";
    std::ofstream(out("page.html")) << green;
    std::ofstream(out("script.js")) << "document.body.style.background = '#0000ff';";
    std::ofstream(out("nul-list.txt")) << m_server.url("/plain") << " " << out("a.png") << std::string(1, '\0')
                                       << ".jpg\n";
  }
  fs::create_symlink("named.png", out("link.png"));
  ASSERT_EQ(mkfifo(out("pipe.png").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(out("list-fifo").c_str(), 0600), 0);
  const std::vector<std::string> kept = {"link.png", "list-fifo", "nul-list.txt", "page.html", "pipe.png", "script.js"};
  const auto with_kept = [&](std::vector<std::string> more) {
    more.insert(more.end(), kept.begin(), kept.end());
    std::sort(more.begin(), more.end());
    return more;
  };

  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string says;                 // in standard error; "" when it must be empty
    std::vector<std::string> folder;  // what the output folder holds afterwards
    double at_most_seconds = 60;
    std::optional<std::pair<int, std::chrono::milliseconds>> signal_after = {};
    int lines = 1;  // on standard error
  };
  using namespace std::chrono_literals;
  const std::string sh = "/bin/sh";
  const Case cases[] = {
      // Nothing the page starts is written anywhere; the capture goes on.
      {"downloads refused", {m_server.url("/downloads"), out("shot.png")}, 0,
       "warning: the page started a download, which was refused (nothing was saved): " + m_server.url("/report"),
       with_kept({"shot.png"}), 60, {}, 2},
      // The address as UTF-8, sent percent-encoded (not read as Latin-1 and encoded again).
      {"non-ASCII query", {m_server.url("/query") + "?q=b\xc3\xbc" "cher", out("query.png")}, 0, "",
       with_kept({"query.png"})},
      // The preparation is bound to its page: nothing of the next page is taken.
      {"page leaves while prepared", {"--delay", "400", "--hide", "h1", "--selector", "#box", m_server.url("/leaves"),
                                      out("leaves.png")},
       1, "The page changed while its picture was being taken; nothing was saved.", kept},
      // The server's answer is reported as soon as it comes.
      {"401", {"--timeout", "30", m_server.url("/password"), out("password.png")}, 1,
       "the server answered 401 for " + m_server.url("/password"), kept, 10},
      {"500 with a stalled image", {"--timeout", "30", m_server.url("/broken"), out("broken.png")}, 1,
       "the server answered 500 for " + m_server.url("/broken"), kept, 10},
      // A request that never ends is given up at --settle, and named.
      {"stalled image", {"--timeout", "30", "--settle", "1", m_server.url("/stalls"), out("stalls.png")}, 0,
       "(--settle): " + m_server.url("/never.png"), with_kept({"stalls.png"}), 15},
      // Sent to a local file: nothing is read, and the message says so (not "crashed").
      {"redirect to a local file", {m_server.url("/to-passwd"), out("passwd.png")}, 1,
       "led to the local file file:///etc/passwd, which was refused", kept, 15},
      // Refused before anything loads, with exit status 2 and one line.
      {"same FILE twice", {m_server.url("/plain"), out("twice.png"), m_server.url("/plain?2"), out("twice.png")}, 2,
       "it is named twice in this run", kept},
      {"same FILE through a link", {m_server.url("/plain"), out("named.png"), m_server.url("/plain?2"), out("link.png")},
       2, "it is the same file as", kept},
      {"FILE is the page", {"--format", "png", out("page.html"), out("page.html")}, 2, "also read by this run", kept},
      {"FILE is the script", {"--format", "png", "--javascript", out("script.js"), m_server.url("/plain"), out("script.js")}, 2,
       "it is also read by this run", kept},
      {"NUL in a list line", {"--batch", out("nul-list.txt")}, 2, "line 1: holds a control character (0x00)", kept},
      {"invalid --selector", {"--selector", "#box[", m_server.url("/plain"), out("s.png")}, 2,
       "--selector \"#box[\" is not a valid CSS selector", kept},
      {"invalid --hide", {"--hide", "h1", "--hide", "p >", m_server.url("/plain"), out("s.png")}, 2,
       "--hide \"p >\" is not a valid CSS selector", kept},
      {"invalid --wait-for", {"--wait-for", "##x", m_server.url("/plain"), out("s.png")}, 2,
       "--wait-for \"##x\" is not a valid CSS selector", kept},
      {"--javascript names a missing file", {"--javascript", "missing.js", m_server.url("/plain"), out("s.png")}, 2,
       "--javascript missing.js: no such file", kept},
      {"FILE without a picture type", {m_server.url("/plain"), out("shot")}, 2, "choose a name with one of these",
       kept},
      {"control characters in a name", {m_server.url("/plain"), out("new\nline\x1b[2J.gif")}, 2,
       "new\\nline\\x1B[2J.gif", kept},
      // Nothing that waits holds the command beyond its --timeout or a signal.
      {"FIFO nobody reads", {"--timeout", "3", m_server.url("/plain"), out("pipe.png")}, 1,
       "nothing read the picture from \"" + out("pipe.png") + "\" within the page's --timeout", kept, 10},
      {"list FIFO nobody writes", {"--batch", out("list-fifo")}, 143, "ormelin-snap: interrupted", kept, 10,
       std::pair{SIGTERM, 1000ms}},
      {"list from a pipe that stays silent", {sh, "-c", "trap true INT; sleep 30 | " + std::string(ORMELIN_SNAP_PATH) + " --batch -"},
       130, "ormelin-snap: interrupted", kept, 10, std::pair{SIGINT, 1000ms}},
      {"/dev/stdout into a pipe",
       {sh, "-c", std::string(ORMELIN_SNAP_PATH) + " --format png " + m_server.url("/plain") +
                      " /dev/stdout | cat > '" + out("stdout.png") + "'"},
       0, "", with_kept({"stdout.png"})},
  };
  for (const auto& c : cases) {
    const Ended ended = run(c.arguments, c.signal_after);
    EXPECT_EQ(ended.status, c.status) << c.name << ": " << ended.error;
    if (c.says.empty()) {
      EXPECT_EQ(ended.error, "") << c.name;
    } else {
      EXPECT_NE(ended.error.find(c.says), std::string::npos) << c.name << ": " << ended.error;
      // One line each: the command's own, with nothing raw from a name or the libraries.
      EXPECT_EQ(std::count(ended.error.begin(), ended.error.end(), '\n'), c.lines) << c.name << ": " << ended.error;
    }
    EXPECT_EQ(names_in(m_out), c.folder) << c.name << ": " << ended.error;
    EXPECT_LE(ended.seconds, c.at_most_seconds) << c.name;
    expect_clean(c.name, ended);
    for (const auto& name : names_in(m_out))
      if (std::find(kept.begin(), kept.end(), name) == kept.end()) fs::remove(m_out / name);
  }

  EXPECT_EQ(query_received, "q=b%C3%BCcher");
  EXPECT_GE(m_server.requests("/report"), 1);  // the downloads were started, and refused
  // The user's files of the download's name are untouched, and nothing else arrived.
  EXPECT_EQ(read_text(m_home / "keep.txt"), "ORIGINAL");
  EXPECT_EQ(read_text(m_home / "Downloads" / "keep.txt"), "ORIGINAL");
  EXPECT_EQ(names_in(m_home / "Downloads"), std::vector<std::string>{"keep.txt"});
  for (const auto& entry : fs::recursive_directory_iterator(m_home))
    if (entry.is_regular_file())
      EXPECT_EQ(read_text(entry.path()).find("NEW CONTENT"), std::string::npos) << entry.path();
}

// Ctrl+C (or SIGTERM) at any moment of the start-up, the engine's included: the command ends
// cleanly with one line and the shell's status for the signal, leaves no file and none of its
// processes. Only a signal that comes before the program has started at all (while the system
// loads its libraries) ends it as a signal does, with nothing to clean up.
TEST_F(SnapHostileTest, InterruptedAtAnyMomentOfTheStartUp) {
  m_server.add("/plain", {200, "text/html", band_page(600)});
  // The moments are spread over the length of a whole run on this machine, whatever its speed:
  // the shortest of three, as one slowed down by the machine's other work would put most of
  // the moments after the end of the runs that follow.
  double whole_seconds = 0;
  for (int i = 0; i < 3; ++i) {
    const Ended whole = run({m_server.url("/plain"), out("page.png")});
    ASSERT_EQ(whole.status, 0) << whole.error;
    fs::remove(out("page.png"));
    whole_seconds = i == 0 ? whole.seconds : std::min(whole_seconds, whole.seconds);
  }
  int cleanly_interrupted = 0;
  std::string outcomes;  // each run's delay and status, for the message when too few were interrupted
  for (int i = 0; i < 30; ++i) {
    const int signal_number = i % 3 == 2 ? SIGTERM : SIGINT;
    const auto delay = std::chrono::milliseconds(static_cast<int>(whole_seconds * 1000 * ((i % 15) + 0.5) / 16));
    const Ended ended = run({m_server.url("/plain"), out("page.png")}, std::pair{signal_number, delay}, true);
    const std::string name = "run " + std::to_string(i) + " after " + std::to_string(delay.count()) + " ms";
    outcomes += " " + std::to_string(delay.count()) + "ms:" + std::to_string(ended.status);
    if (ended.status == 128 + signal_number) {
      ++cleanly_interrupted;
      EXPECT_EQ(ended.error, "ormelin-snap: interrupted\n") << name;
      EXPECT_TRUE(names_in(m_out).empty()) << name;
    } else if (ended.status == 0) {  // done before the signal
      EXPECT_EQ(ended.error, "") << name;
      EXPECT_EQ(names_in(m_out), std::vector<std::string>{"page.png"}) << name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(ended.wait_status) && WTERMSIG(ended.wait_status) == signal_number)
          << name << ": status " << ended.status << ", " << ended.error;
      EXPECT_EQ(ended.error, "") << name;
      EXPECT_TRUE(names_in(m_out).empty()) << name;
    }
    expect_clean(name, ended);
    fs::remove(out("page.png"));
  }
  EXPECT_GE(cleanly_interrupted, 15) << "a whole run took " << whole_seconds << " s;" << outcomes;
}

}  // namespace ormelin::testing

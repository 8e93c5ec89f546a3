// Extract Links, the links window and the link check, on pages and frames from two servers on
// two ports (so that frames belong to another site).
#include "tests/gui/main_form_fixture.h"
#include "tests/support/test_folder.h"

#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace ormelin {

struct LinksWindowTestAccess {
  LinksWindow& window;
  bool key(guint keyval) { return window.on_list_key(keyval, Gdk::ModifierType(0)); }
  // Puts the keyboard focus on entry `index`, as the arrow keys do.
  void focus_entry(int index) {
    for (Gtk::Widget* item = window.m_list.get_first_child(); item; item = item->get_next_sibling()) {
      item->grab_focus();
      if (window.current_index() == index) return;
    }
  }
  int current() { return window.current_index(); }
  // Clicks the mark of entry `index` (its row must be on screen).
  bool click_mark(int index) {
    for (Gtk::Widget* item = window.m_list.get_first_child(); item; item = item->get_next_sibling()) {
      item->grab_focus();
      if (window.current_index() != index) continue;
      auto* mark = dynamic_cast<Gtk::CheckButton*>(item->get_first_child()->get_first_child());
      return mark && mark->activate();
    }
    return false;
  }
  void select(int index, bool add) { window.m_selection->select_item(index, !add); }
  Gtk::Button& check_button() { return window.m_check_links; }
  std::string check_result() {
    return window.m_check_result.get_visible() ? std::string(window.m_check_result.get_text()) : "";
  }
  std::string left_out_text() { return window.m_left_out.get_visible() ? std::string(window.m_left_out.get_text()) : ""; }
};

namespace testing_support {

using ormelin::testing::pump_for;
using ormelin::testing::pump_until;
using ormelin::testing::Response;
using ormelin::testing::TestServer;

namespace {

std::string html(const std::string& body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }
std::string link(const std::string& href) { return "<a href=\"" + href + "\">" + href + "</a>"; }
std::string frame(const std::string& src) { return "<iframe src=\"" + src + "\"></iframe>"; }

// The text on the display's clipboard, read back as another program would.
std::string clipboard_text() {
  auto clipboard = Gdk::Display::get_default()->get_clipboard();
  std::optional<std::string> text;
  clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
    try {
      text = clipboard->read_text_finish(result);
    } catch (const Glib::Error& error) {
      text = "<clipboard error: " + std::string(error.what()) + ">";
    }
  });
  EXPECT_TRUE(pump_until([&] { return text.has_value(); }, 5000)) << "the clipboard did not answer";
  return text.value_or("<no answer>");
}

}  // namespace

class LinksTest : public MainFormTest {
protected:
  LinksWindow& links() { return m_access->extract_links().links_window(); }
  LinksWindowTestAccess access() { return {links()}; }

  // Runs "Extract Links" and waits for the links window (or a message box).
  void extract() {
    activate("links");
    ASSERT_TRUE(pump_until([&] { return links().get_visible() || !m_access->extract_links().running(); }, 20000))
        << "no links window";
    pump_for(30);
  }

  void close_links() {
    links().close();
    pump_until([&] { return !links().get_visible(); }, 5000);
  }

  std::vector<std::string> texts() {
    std::vector<std::string> all;
    for (int i = 0; i < links().count(); ++i) all.push_back(links().text(i));
    return all;
  }

  std::vector<bool> marks() {
    std::vector<bool> all;
    for (int i = 0; i < links().count(); ++i) all.push_back(links().marked(i));
    return all;
  }

  void fill(const std::vector<std::string>& entries) {
    links().clear();
    links().append(entries);
  }

  TestServer m_other;  // another port: another site
};

// A page's own links first, in document order, duplicates kept; then its frames in order, each
// with its own frames, whatever their site; a body that is not "BODY" gives no links, but its
// frames are visited.
TEST_F(LinksTest, PageLinksThenFramesDepthFirstAcrossSites) {
  const std::string a = m_server.url("/a"), x = m_other.url("/x"), n = m_server.url("/n");
  m_server.add("/page", {200, "text/html",
                         html(link("/a") + link("/a") + frame(m_other.url("/cross")) + frame("/xhtml") +
                              "<a href=\"\">empty</a>" + link("/b"))});
  m_other.add("/cross", {200, "text/html", html(link("/x") + frame(m_server.url("/nested")))});
  m_server.add("/nested", {200, "text/html", html(link("/n"))});
  m_server.add("/xhtml",
               {200, "application/xhtml+xml",
                "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body>"
                "<a href=\"/skipped\">skipped</a><iframe src=\"/inner\"></iframe></body></html>"});
  m_server.add("/inner", {200, "text/html", html(link("/i"))});
  open(m_server.url("/page"));

  extract();
  ASSERT_TRUE(links().get_visible());
  EXPECT_EQ(links().get_title(), "Links");
  EXPECT_TRUE(links().get_modal());
  EXPECT_EQ(links().get_transient_for(), m_form.get());
  // An empty href is the page's own address, as the engine forms every href.
  const std::vector<std::string> expected = {a, a, m_server.url("/page"), m_server.url("/b"), x, n,
                                             m_server.url("/i")};
  EXPECT_EQ(texts(), expected);
  EXPECT_EQ(access().left_out_text(), "");
  EXPECT_EQ(m_form->get_cursor(), nullptr);

  // The window keeps its list after closing; the next Extract Links starts from an empty list.
  close_links();
  EXPECT_EQ(links().count(), static_cast<int>(expected.size()));
  extract();
  EXPECT_EQ(texts(), expected);
}

TEST_F(LinksTest, FramesetFramesInOrderWithNestedFrames) {
  m_server.add("/frames", {200, "text/html",
                           "<!DOCTYPE html><html><frameset cols=\"50%,50%\"><frame src=\"/f0\"><frame src=\"" +
                               m_other.url("/f1") + "\"></frameset></html>"});
  m_server.add("/f0", {200, "text/html", html(link("/zero") + frame(m_other.url("/deep")))});
  m_other.add("/deep", {200, "text/html", html(link("/deep-link"))});
  m_other.add("/f1", {200, "text/html", html(link("/one"))});
  open(m_server.url("/frames"));
  extract();
  EXPECT_EQ(texts(), (std::vector<std::string>{m_server.url("/zero"), m_other.url("/deep-link"), m_other.url("/one")}));
}

// A frame whose scripts are off cannot answer: its links are left out, and the window says so.
TEST_F(LinksTest, FrameThatCannotAnswerIsCountedAndNamed) {
  m_server.add("/sandboxed", {200, "text/html",
                              html(link("/own") + "<iframe sandbox src=\"" + m_other.url("/quiet") + "\"></iframe>")});
  m_other.add("/quiet", {200, "text/html", html(link("/unseen"))});
  open(m_server.url("/sandboxed"));
  extract();
  EXPECT_EQ(texts(), (std::vector<std::string>{m_server.url("/own")}));
  EXPECT_EQ(access().left_out_text(), "1 frame of the page did not answer: its links are not listed.");
}

TEST_F(LinksTest, PageWithoutLinksOpensAnEmptyWindow) {
  m_server.add("/plain", {200, "text/html", html("<p>nothing here</p>")});
  open(m_server.url("/plain"));
  extract();
  EXPECT_TRUE(links().get_visible());
  EXPECT_EQ(links().count(), 0);
}

// A page that cannot be asked: the engine's reason in the default error report, no links
// window, and the normal pointer again.
TEST_F(LinksTest, HarvestThatFailsIsReportedAndResetsThePointer) {
  m_server.add("/plain", {200, "text/html", html(link("/a"))});
  open(m_server.url("/plain"));
  m_access->browser().terminate_web_process();
  pump_for(200);
  activate("links");
  ASSERT_TRUE(pump_until([&] { return !m_access->extract_links().running(); }, 20000));
  const auto messages = take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].empty());
  EXPECT_FALSE(links().get_visible());
  EXPECT_EQ(m_form->get_cursor(), nullptr);
}

TEST_F(LinksTest, CopyRulesReadBackFromTheClipboard) {
  m_server.add("/ok", {200, "text/plain", "ok"});
  m_server.add("/plain", {200, "text/html", html("<p>x</p>")});
  open(m_server.url("/plain"));
  extract();

  struct Case {
    const char* what;
    std::vector<std::string> entries;
    std::vector<int> selected;
    std::vector<int> marked;
    std::string selected_copy, checked_copy, all_copy;
  };
  const Case cases[] = {
      {"empty list", {}, {}, {}, "", "", ""},
      {"one entry, nothing taken", {"A"}, {}, {}, "", "", "A\r\n"},
      {"one entry taken", {"A"}, {0}, {0}, "A", "A", "A\r\n"},
      {"two taken", {"A", "B"}, {0, 1}, {0, 1}, "A\r\nB", "A\r\nB", "A\r\nB\r\n"},
      {"first and third of three", {"A", "B", "C"}, {0, 2}, {0, 2}, "A\r\nC", "A\r\nC", "A\r\nB\r\nC\r\n"},
      {"empty text then B", {"", "B"}, {0, 1}, {0, 1}, "\r\nB", "\r\nB", "\r\nB\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fill(c.entries);
    for (std::size_t k = 0; k < c.selected.size(); ++k) access().select(c.selected[k], k > 0);
    for (int index : c.marked) links().set_marked(index, true);
    Gdk::Display::get_default()->get_clipboard()->set_text("earlier contents");
    links().copy_selected();
    EXPECT_EQ(clipboard_text(), c.selected_copy);
    Gdk::Display::get_default()->get_clipboard()->set_text("earlier contents");
    links().copy_checked();
    EXPECT_EQ(clipboard_text(), c.checked_copy);
    Gdk::Display::get_default()->get_clipboard()->set_text("earlier contents");
    links().copy_all();
    EXPECT_EQ(clipboard_text(), c.all_copy);
  }

  // Marks set by the check and by hand (Space on the current entry) are both copied.
  const std::string by_hand = "mailto:b@example.test";
  fill({m_server.url("/ok"), by_hand, m_server.url("/missing")});
  links().check_links();
  ASSERT_TRUE(pump_until([&] { return !links().checking(); }, 20000));
  access().focus_entry(1);
  ASSERT_TRUE(pump_until([&] { return access().current() == 1; }, 3000));
  EXPECT_TRUE(access().key(GDK_KEY_space));
  links().copy_checked();
  EXPECT_EQ(clipboard_text(), m_server.url("/ok") + "\r\n" + by_hand);
}

// Real keys: runs alone (tests/CMakeLists.txt).
class LinksWindowKeys : public LinksTest {};

TEST_F(LinksWindowKeys, EscapeAndCtrlWCloseTheWindow) {
  m_server.add("/a", {200, "text/html", "<a href=/one>one</a>"});
  open(m_server.url("/a"));
  for (const char* keys : {"Escape", "ctrl+w"}) {
    SCOPED_TRACE(keys);
    extract();
    ASSERT_TRUE(pump_until([&] { return links().get_surface() != nullptr; }, 5000));
    xdotool({"key", keys}, &links());
    EXPECT_TRUE(pump_until([&] { return !links().get_visible(); }, 5000));
    EXPECT_TRUE(m_form->get_visible());
  }
}

TEST_F(LinksTest, KeysTurnMarksOver) {
  m_server.add("/plain", {200, "text/html", html("<p>x</p>")});
  open(m_server.url("/plain"));
  extract();
  fill({"A", "B", "C"});
  access().focus_entry(2);
  ASSERT_TRUE(pump_until([&] { return access().current() == 2; }, 3000));
  access().key(GDK_KEY_space);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, true}));
  access().key(GDK_KEY_space);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
  access().key(GDK_KEY_plus);
  EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));
  access().key(GDK_KEY_KP_Subtract);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
  EXPECT_TRUE(access().click_mark(1));
  EXPECT_EQ(marks(), (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(access().click_mark(1));
  EXPECT_EQ(marks(), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "C"}));
}

// ---- The link check ----

namespace {

// A server of one connection on its own thread: it reads the request, sends the status line and
// headers of a large answer, then waits to see whether the client closes the connection before
// it sends the body.
class HeadersOnlyServer {
public:
  HeadersOnlyServer() {
    m_socket = ormelin::testing::loopback_socket(m_port, true);
    m_thread = std::thread([this] { serve(); });
  }
  ~HeadersOnlyServer() {
    shutdown(m_socket, SHUT_RDWR);
    m_thread.join();
    close(m_socket);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/large"; }
  std::string request() { std::lock_guard lock(m_mutex); return m_request; }
  bool closed_before_body() const { return m_closed_before_body; }
  bool done() const { return m_done; }

private:
  void serve() {
    const int client = accept(m_socket, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    {
      std::lock_guard lock(m_mutex);
      m_request = request;
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 104857600\r\n\r\n";
    send(client, head.data(), head.size(), MSG_NOSIGNAL);
    // The body would follow now; wait up to 10 s to see whether the client hangs up first.
    pollfd poll_client{client, POLLIN, 0};
    if (poll(&poll_client, 1, 10000) > 0 && recv(client, buffer, sizeof buffer, 0) == 0) m_closed_before_body = true;
    close(client);
    m_done = true;
  }

  int m_socket = -1;
  int m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::string m_request;
  std::atomic<bool> m_closed_before_body{false};
  std::atomic<bool> m_done{false};
};

// A port where connections are taken by the system but nobody ever answers.
class SilentPort {
public:
  SilentPort() {
    m_socket = ormelin::testing::loopback_socket(m_port, true);
  }
  ~SilentPort() { close(m_socket); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/never"; }

private:
  int m_socket = -1;
  int m_port = 0;
};

// An HTTPS server with a certificate made for this test, trusted by nobody.
class TlsServer {
public:
  explicit TlsServer(const ormelin::testing::TestFolder& folder) {
    m_certificate_file = folder.file("cert.pem");
    const std::string key = folder.file("key.pem");
    const int made = ormelin::testing::run_command(
        {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", m_certificate_file,
         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    EXPECT_EQ(made, 0) << "openssl could not make a certificate";
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_files(m_certificate_file.c_str(), key.c_str(), &error);
    if (!certificate) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    m_server = soup_server_new("tls-certificate", certificate, nullptr);
    g_object_unref(certificate);
    soup_server_add_handler(
        m_server, "/secure",
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
          soup_server_message_set_status(message, 200, nullptr);
          soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "secure", 6);
        },
        nullptr, nullptr);
    if (!soup_server_listen_local(m_server, 0,
                                  static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                  &error)) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      return;
    }
    GSList* uris = soup_server_get_uris(m_server);
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TlsServer() {
    if (!m_server) return;
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/secure"; }
  const std::string& certificate_file() const { return m_certificate_file; }

private:
  SoupServer* m_server = nullptr;
  int m_port = 0;
  std::string m_certificate_file;
};

}  // namespace

class LinkCheckTest : public LinksTest {
protected:
  void SetUp() override {
    m_server.add("/ok", {200, "text/plain", "ok"});
    m_server.add("/found", {302, "text/plain", "found, and no Location"});
    m_server.add("/moved", {301, "text/plain", "moved"});
    m_server.add_headers("/moved", {{"Location", "/ok"}});
    m_server.add("/moved-away", {301, "text/plain", "moved"});
    m_server.add_headers("/moved-away", {{"Location", "/gone"}});
    m_server.add("/missing", {404, "text/plain", "missing"});
    m_server.add("/broken", {500, "text/plain", "broken"});
    m_server.add("/plain", {200, "text/html", html("<p>x</p>")});
    LinksTest::SetUp();
    open(m_server.url("/plain"));
    extract();
  }

  void check() {
    links().check_links();
    ASSERT_TRUE(pump_until([&] { return !links().checking(); }, 30000)) << "the check did not end";
  }
};

TEST_F(LinkCheckTest, StatusDecidesTheMarkAndTextsStay) {
  const std::string bare = "127.0.0.1:" + std::to_string(m_server.port()) + "/ok";
  const std::vector<std::string> entries = {
      m_server.url("/ok"),         m_server.url("/found"),      m_server.url("/moved"),
      m_server.url("/moved-away"), m_server.url("/missing"),    m_server.url("/broken"),
      bare,                        "mailto:someone@example.test", "",
      "HTTP://127.0.0.1:" + std::to_string(m_server.port()) + "/ok",
  };
  fill(entries);
  links().set_marked(4, true);  // marked before; the failing check clears it
  links().set_marked(7, true);
  const int ok_before = m_server.requests("/ok");
  check();
  EXPECT_EQ(marks(), (std::vector<bool>{true, true, true, false, false, false, true, false, false, true}));
  EXPECT_EQ(texts(), entries);
  // Every request reached the server, none was answered from a cache: /ok directly, through the
  // redirect, as a bare address and in capitals.
  EXPECT_EQ(m_server.requests("/ok") - ok_before, 4);
  EXPECT_EQ(links().get_cursor(), nullptr);
  EXPECT_EQ(LinksWindowTestAccess{links()}.check_result(), "Checked 10 links: 5 answered 200 or 302");

  // A second check asks again.
  check();
  EXPECT_EQ(m_server.requests("/ok") - ok_before, 8);
}

TEST_F(LinkCheckTest, UserAgentSentAndBodyNeverRead) {
  HeadersOnlyServer server;
  fill({server.url()});
  check();
  EXPECT_EQ(marks(), (std::vector<bool>{true}));
  ASSERT_TRUE(pump_until([&] { return server.done(); }, 15000));
  EXPECT_NE(server.request().find("\r\nUser-Agent: InetURL:/1.0\r\n"), std::string::npos) << server.request();
  EXPECT_TRUE(server.closed_before_body()) << "the connection stayed open for the body";
}

TEST_F(LinkCheckTest, HttpsCheckedAsHttpsOnlyWhenItsCertificateIsTrusted) {
  ormelin::testing::TestFolder folder;
  TlsServer server(folder);
  fill({server.url()});
  check();  // the system does not trust the test's certificate: no answer
  EXPECT_EQ(marks(), (std::vector<bool>{false}));
  links().checker().settings().trusted_certificates_file = server.certificate_file();
  check();
  EXPECT_EQ(marks(), (std::vector<bool>{true}));
  EXPECT_EQ(texts(), (std::vector<std::string>{server.url()}));
}

TEST_F(LinkCheckTest, SilentServerEndsWithinTheTimeOutAndClosingEndsTheCheck) {
  SilentPort silent;
  links().checker().settings().headers_timeout = std::chrono::milliseconds(1500);
  fill({silent.url(), m_server.url("/ok")});
  links().set_marked(0, true);
  check();
  EXPECT_EQ(marks(), (std::vector<bool>{false, true}));

  // The connect bound ends once the connection stands: a server slower than it still answers.
  m_server.add("/slow", {200, "text/plain", "slow", 1500});
  links().checker().settings().connect_timeout = std::chrono::milliseconds(500);
  links().checker().settings().headers_timeout = std::chrono::milliseconds(60000);
  fill({m_server.url("/slow")});
  check();
  EXPECT_EQ(marks(), (std::vector<bool>{true}));

  // Closing the window while a link is still out ends the check; nothing answers afterwards.
  // The link held out answers after a while: a check that went on would then mark it and ask
  // for the next link.
  m_server.add("/held", {200, "text/plain", "held", 1500});
  m_server.add("/after", {200, "text/plain", "after"});
  fill({m_server.url("/held"), m_server.url("/ok")});
  const int ok_before = m_server.requests("/ok");
  links().check_links();
  ASSERT_TRUE(pump_until([&] { return m_server.requests("/held") == 1; }, 10000)) << "the link never went out";
  ASSERT_TRUE(links().checking());
  EXPECT_NE(links().get_cursor(), nullptr);
  close_links();
  EXPECT_FALSE(links().checking());
  EXPECT_EQ(LinksWindowTestAccess{links()}.check_result(), "");  // a check ended early tells no result
  // The witness: the same walk by a checker of the test's own, started now. Its answer for the
  // held link comes after the one the closed check would have had, and its request for the
  // next link after the one that check would have made.
  LinkChecker witness(links().checker().settings());
  bool witnessed = false;
  witness.check_url(m_server.url("/held"), [&](bool) {
    witness.check_url(m_server.url("/after"), [&](bool) { witnessed = true; });
  });
  ASSERT_TRUE(pump_until([&] { return witnessed; }, 20000)) << "the witness's check did not end";
  EXPECT_EQ(m_server.requests("/held"), 2);
  EXPECT_EQ(m_server.requests("/ok"), ok_before);
  EXPECT_EQ(marks(), (std::vector<bool>{false, false}));
}

}  // namespace testing_support
}  // namespace ormelin

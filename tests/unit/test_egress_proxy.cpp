// The capture service's egress guard on its own: what it refuses (and that a refused address
// gets no connection), what it lets through and how, and the bounds that keep a client of it
// from holding it. A client in a thread of its own speaks raw HTTP to the guard, whose main
// loop turns in the test's thread.
#include "serve/engine/egress_proxy.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <functional>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace ormelin {

namespace {

// A listening socket on 127.0.0.1 at a port the system chooses; nothing accepts on it unless
// the test does.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(fd, 16);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd); }
  // A connection made to it so far, if any (the kernel has it queued once the connect returned).
  bool reached() const {
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int accepted = ::accept(fd, nullptr, nullptr);
    ::fcntl(fd, F_SETFL, flags);
    if (accepted < 0) return false;
    ::close(accepted);
    return true;
  }
};

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval bound{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// Everything until the other side closes (or 20 s without a byte).
std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// What comes until `end` has come (or the other side closes first).
std::string read_until(int fd, const std::string& end) {
  std::string text;
  char c;
  while (text.size() < end.size() || text.compare(text.size() - end.size(), end.size(), end) != 0) {
    if (::recv(fd, &c, 1, 0) != 1) break;
    text += c;
  }
  return text;
}

// Runs `client` in a thread while the main loop turns here; returns once it has.
void with_main_loop(const std::function<void()>& client) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    client();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  thread.join();
}

// One request to the guard, its whole answer.
std::string ask(const EgressProxy& proxy, const std::string& request) {
  const int port = std::stoi(proxy.uri().substr(proxy.uri().rfind(':') + 1));
  std::string answer;
  with_main_loop([&] {
    const int fd = connect_to(port);
    send_all(fd, request);
    answer = read_to_end(fd);
    ::close(fd);
  });
  return answer;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

// A resolver whose answers the test writes, one list of addresses for each look-up in turn (the
// last one again after), and which counts the look-ups: a name that rebinds between two.
struct ScriptedResolver {
  GResolver parent;
  std::vector<std::vector<std::string>>* answers;
  int asked;
};
struct ScriptedResolverClass {
  GResolverClass parent_class;
};
G_DEFINE_TYPE(ScriptedResolver, scripted_resolver, G_TYPE_RESOLVER)

GList* scripted_answer(GResolver* resolver) {
  auto* self = reinterpret_cast<ScriptedResolver*>(resolver);
  const auto& answers = *self->answers;
  const auto& answer = answers[std::min<std::size_t>(static_cast<std::size_t>(self->asked++), answers.size() - 1)];
  GList* list = nullptr;
  for (const auto& text : answer) list = g_list_append(list, g_inet_address_new_from_string(text.c_str()));
  return list;
}

void scripted_resolver_init(ScriptedResolver*) {}
void scripted_resolver_class_init(ScriptedResolverClass* type) {
  GResolverClass* resolver = G_RESOLVER_CLASS(type);
  resolver->lookup_by_name = [](GResolver* r, const gchar*, GCancellable*, GError**) { return scripted_answer(r); };
  resolver->lookup_by_name_async = [](GResolver* r, const gchar*, GCancellable* cancellable, GAsyncReadyCallback done,
                                      gpointer data) {
    GTask* task = g_task_new(r, cancellable, done, data);
    g_task_return_pointer(task, scripted_answer(r), reinterpret_cast<GDestroyNotify>(g_resolver_free_addresses));
    g_object_unref(task);
  };
  resolver->lookup_by_name_finish = [](GResolver*, GAsyncResult* result, GError** error) {
    return static_cast<GList*>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

// Makes a ScriptedResolver the default resolver while it lives.
class ScriptedNames {
public:
  explicit ScriptedNames(std::vector<std::vector<std::string>> answers) : m_answers(std::move(answers)) {
    m_resolver = static_cast<ScriptedResolver*>(g_object_new(scripted_resolver_get_type(), nullptr));
    m_resolver->answers = &m_answers;
    m_before = g_resolver_get_default();
    g_resolver_set_default(G_RESOLVER(m_resolver));
  }
  ~ScriptedNames() {
    g_resolver_set_default(m_before);
    g_object_unref(m_before);
    g_object_unref(m_resolver);
  }
  int asked() const { return m_resolver->asked; }

private:
  std::vector<std::vector<std::string>> m_answers;
  ScriptedResolver* m_resolver;
  GResolver* m_before;
};

}  // namespace

// Every kind of address a page must not reach is refused 403 with the reason, whichever way the
// engine asks (a tunnel or an absolute address), and the listener there gets no connection.
TEST(EgressProxy, RefusesAddressesOfThisMachineAndItsNetworks) {
  Listener target;
  const std::string port = std::to_string(target.port);
  EgressProxy proxy(AddressPolicy{{"public.example"}});
  ASSERT_EQ(proxy.start(), "");
  struct Case {
    std::string request;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"GET http://127.0.0.1:" + port + "/secret HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "127.0.0.1 is a loopback address"},
      {"CONNECT 127.0.0.2:" + port + " HTTP/1.1\r\n\r\n", "127.0.0.2 is a loopback address"},
      {"CONNECT [::ffff:127.0.0.1]:" + port + " HTTP/1.1\r\n\r\n", "::ffff:127.0.0.1 is a loopback address"},
      {"GET http://[::1]:" + port + "/ HTTP/1.1\r\n\r\n", "::1 is a loopback address"},
      {"GET http://localhost:" + port + "/ HTTP/1.1\r\n\r\n", "localhost names this machine"},
      {"CONNECT 169.254.169.254:80 HTTP/1.1\r\n\r\n", "169.254.169.254 is a link-local address"},
      {"GET http://100.64.0.1/ HTTP/1.1\r\n\r\n", "100.64.0.1 is a private address"},
      {"CONNECT 10.0.0.1:443 HTTP/1.1\r\n\r\n", "10.0.0.1 is a private address"},
      {"CONNECT [fd00::1]:443 HTTP/1.1\r\n\r\n", "fd00::1 is a private address"},
      {"GET http://224.0.0.1/ HTTP/1.1\r\n\r\n", "224.0.0.1 is a multicast address"},
      {"CONNECT 240.0.0.1:443 HTTP/1.1\r\n\r\n", "240.0.0.1 is a reserved address"},
      {"GET ws://127.0.0.1:" + port + "/socket HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
       "127.0.0.1 is a loopback address"},
  };
  // A name of this machine (in /etc/hosts) is resolved here, and refused for its address.
  GResolver* resolver = g_resolver_get_default();
  GList* own = g_resolver_lookup_by_name(resolver, g_get_host_name(), nullptr, nullptr);
  g_object_unref(resolver);
  if (own && g_inet_address_get_is_loopback(G_INET_ADDRESS(own->data)))
    cases.push_back({"CONNECT " + std::string(g_get_host_name()) + ":" + port + " HTTP/1.1\r\n\r\n",
                     g_get_host_name() + std::string(" resolves to 127.")});
  g_resolver_free_addresses(own);
  for (const auto& [request, reason] : cases) {
    const std::string answer = ask(proxy, request);
    EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden") << request;
    EXPECT_NE(answer.find("refused: " + reason), std::string::npos) << request << answer;
    EXPECT_FALSE(target.reached()) << request;
  }
  // A loopback address in a spelling no parser of the engine's would send is not reached either.
  for (const std::string host : {"2130706433", "0x7f000001", "0177.0.0.1"}) {
    const std::string answer = ask(proxy, "GET http://" + host + ":" + port + "/ HTTP/1.1\r\n\r\n");
    EXPECT_NE(status_line(answer), "HTTP/1.1 200 OK") << host << answer;
    EXPECT_FALSE(target.reached()) << host;
  }
  EXPECT_GE(proxy.refused(), cases.size());
}

// The guard looks a name up once and connects to an address of that answer: a name that
// answers a public address first and this machine's next (DNS rebinding) never reaches this
// machine; and one with both kinds of address in one answer is refused for the one it must not
// reach.
TEST(EgressProxy, ConnectsToTheAddressItChecked) {
  Listener target;
  const std::string port = std::to_string(target.port);
  {
    // 192.0.2.1 (documentation's range) is public to the rules and leads nowhere here.
    ScriptedNames names(std::vector<std::vector<std::string>>{{"192.0.2.1"}, {"127.0.0.1"}});
    EgressProxy::Bounds bounds;
    bounds.reach = std::chrono::milliseconds(1000);
    EgressProxy proxy(AddressPolicy{}, bounds);
    ASSERT_EQ(proxy.start(), "");
    for (const std::string& request : {"CONNECT rebinding.example:" + port + " HTTP/1.1\r\n\r\n",
                                       "GET http://rebinding.example:" + port + "/ HTTP/1.1\r\n\r\n"}) {
      const std::string answer = ask(proxy, request);
      EXPECT_EQ(answer.find(" 200 "), std::string::npos) << request << answer;
      EXPECT_FALSE(target.reached()) << request;
    }
    EXPECT_EQ(names.asked(), 2);  // one look-up a request
  }
  {
    ScriptedNames names(std::vector<std::vector<std::string>>{{"203.0.113.7", "127.0.0.1"}});
    EgressProxy proxy(AddressPolicy{});
    ASSERT_EQ(proxy.start(), "");
    const std::string answer = ask(proxy, "CONNECT both.example:" + port + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.1 403 Forbidden");
    EXPECT_NE(answer.find("refused: both.example resolves to 127.0.0.1, a loopback address"), std::string::npos)
        << answer;
    EXPECT_FALSE(target.reached());
  }
}

// An allowed host is reached at the address checked: an absolute request goes on in origin form
// with `Connection: close` both ways (the engine cannot send its next request to this server),
// and a tunnel carries bytes both ways; either way, one side's end ends the other.
TEST(EgressProxy, AllowedHostsAreReachedOneRequestAConnection) {
  Listener target;
  const std::string port = std::to_string(target.port);
  EgressProxy proxy(AddressPolicy{{"127.0.0.1:" + port}});
  ASSERT_EQ(proxy.start(), "");
  const int proxy_port = std::stoi(proxy.uri().substr(proxy.uri().rfind(':') + 1));

  // A server that ignores the request's Connection: close and keeps its side open: the engine's
  // side closing ends it.
  std::string received, answer;
  bool server_side_ended = false;
  std::thread server([&] {
    const int fd = ::accept(target.fd, nullptr, nullptr);
    received = read_until(fd, "\r\n\r\n");
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\nKeep-Alive: timeout=5\r\n\r\nok");
    server_side_ended = read_to_end(fd).empty();
    ::close(fd);
  });
  with_main_loop([&] {
    const int fd = connect_to(proxy_port);
    send_all(fd, "GET http://127.0.0.1:" + port + "/page?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                     "\r\nProxy-Connection: keep-alive\r\nConnection: keep-alive\r\n\r\n");
    answer = read_until(fd, "\r\n\r\nok");
    ::close(fd);
    server.join();
  });
  EXPECT_EQ(received.rfind("GET /page?q=1 HTTP/1.1\r\n", 0), 0u) << received;
  EXPECT_NE(received.find("\r\nConnection: close\r\n"), std::string::npos) << received;
  EXPECT_EQ(received.find("keep-alive"), std::string::npos) << received;
  EXPECT_EQ(received.find("Proxy-Connection"), std::string::npos) << received;
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 OK") << answer;
  EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.find("keep-alive"), std::string::npos) << answer;
  EXPECT_TRUE(server_side_ended);

  // A tunnel: the server's end ends the engine's side.
  std::thread echo([&] {
    const int fd = ::accept(target.fd, nullptr, nullptr);
    const std::string ping = read_until(fd, "ping");
    send_all(fd, ping == "early ping" ? "pong" : "wrong: " + ping);
    ::close(fd);
  });
  std::string tunnel;
  with_main_loop([&] {
    const int fd = connect_to(proxy_port);
    // The first bytes of the tunnel may come with the request.
    send_all(fd, "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\nearly ping");
    tunnel = read_to_end(fd);
    ::close(fd);
    echo.join();
  });
  EXPECT_EQ(tunnel, "HTTP/1.1 200 Connection established\r\n\r\npong");

  // A WebSocket asked for by absolute address: its upgrade goes on as asked, then its frames
  // both ways.
  std::string upgrade;
  std::thread socket_server([&] {
    const int fd = ::accept(target.fd, nullptr, nullptr);
    upgrade = read_until(fd, "\r\n\r\n");
    send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    send_all(fd, read_until(fd, "frame") == "frame" ? "echo" : "wrong");
    ::close(fd);
  });
  std::string switched;
  with_main_loop([&] {
    const int fd = connect_to(proxy_port);
    send_all(fd, "GET ws://127.0.0.1:" + port + "/socket HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    switched = read_until(fd, "\r\n\r\n");
    send_all(fd, "frame");
    switched += read_to_end(fd);
    ::close(fd);
    socket_server.join();
  });
  EXPECT_EQ(upgrade.rfind("GET /socket HTTP/1.1\r\n", 0), 0u) << upgrade;
  EXPECT_NE(upgrade.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << upgrade;
  EXPECT_EQ(switched, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\necho");
}

// The guard listens on loopback, where every user of the machine can reach it: a connection of
// another user is closed with nothing said and nothing reached; the service's own user (this
// test's) is let through. The other user's end of file is the witness that the guard decided.
TEST(EgressProxy, OnlyItsOwnUserMayUseIt) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  Listener target;
  const std::string port = std::to_string(target.port);
  EgressProxy proxy(AddressPolicy{{"127.0.0.1:" + port}});
  ASSERT_EQ(proxy.start(), "");
  const int proxy_port = std::stoi(proxy.uri().substr(proxy.uri().rfind(':') + 1));
  const std::string request = "CONNECT 127.0.0.1:" + port + " HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n";

  int answer_pipe[2];
  ASSERT_EQ(::pipe(answer_pipe), 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const int fd = connect_to(proxy_port);
    if (fd < 0) _exit(4);
    send_all(fd, request);
    const std::string answer = read_to_end(fd);
    const char got = answer.empty() ? 'n' : 'y';
    [[maybe_unused]] const auto written = ::write(answer_pipe[1], &got, 1);
    _exit(0);
  }
  ::close(answer_pipe[1]);
  int status = 0;
  while (::waitpid(other, &status, WNOHANG) == 0) g_main_context_iteration(nullptr, FALSE);
  char got = '?';
  ASSERT_EQ(::read(answer_pipe[0], &got, 1), 1) << "the other user's client ended with " << status;
  ::close(answer_pipe[0]);
  EXPECT_EQ(got, 'n') << "the guard answered another user";
  EXPECT_FALSE(target.reached());

  std::string answer;
  with_main_loop([&] {
    const int fd = connect_to(proxy_port);
    send_all(fd, request);
    answer = read_until(fd, "\r\n\r\n");
    ::close(fd);
  });
  EXPECT_EQ(status_line(answer), "HTTP/1.1 200 Connection established") << answer;
  EXPECT_TRUE(target.reached());
}

// What a client of the guard can hold: a head past its size is answered 431, a head that does
// not come in time closes the connection, and past the number of connections a newcomer is
// answered 503; a malformed request is 400. The guard answers a normal request afterwards.
TEST(EgressProxy, BoundsOnItsClients) {
  EgressProxy::Bounds bounds;
  bounds.head_bytes = 1024;
  bounds.head = std::chrono::milliseconds(300);
  bounds.connections = 2;
  EgressProxy proxy(AddressPolicy{}, bounds);
  ASSERT_EQ(proxy.start(), "");
  const int proxy_port = std::stoi(proxy.uri().substr(proxy.uri().rfind(':') + 1));

  EXPECT_EQ(status_line(ask(proxy, "GET http://a.example/ HTTP/1.1\r\nX: " + std::string(2000, 'x') + "\r\n\r\n")),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(status_line(ask(proxy, "GET http://a.example/ HTTP/1.1\r\nX: " + std::string(2000, 'x'))),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(status_line(ask(proxy, "GARBAGE\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(ask(proxy, "GET /relative HTTP/1.1\r\n\r\n")), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(status_line(ask(proxy, "CONNECT no-port HTTP/1.1\r\n\r\n")), "HTTP/1.1 400 Bad Request");

  // Two clients that send nothing hold both places until their head's time is out; a third,
  // meanwhile, is told to come back. Then each of the two is closed without an answer.
  std::string held[2], third;
  with_main_loop([&] {
    const int first = connect_to(proxy_port), second = connect_to(proxy_port);
    send_all(first, "GET http://a.example/ HTTP/1.1\r\n");  // and no more
    const int newcomer = connect_to(proxy_port);
    third = read_to_end(newcomer);
    held[0] = read_to_end(first);
    held[1] = read_to_end(second);
    for (const int fd : {first, second, newcomer}) ::close(fd);
  });
  EXPECT_EQ(status_line(third), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(held[0], "");
  EXPECT_EQ(held[1], "");
  EXPECT_EQ(status_line(ask(proxy, "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n")), "HTTP/1.1 403 Forbidden");
}

}  // namespace ormelin

#include "serve/engine/connection_guard.h"

#include "rules/glib_holders.h"

#include <glibmm/main.h>
#include <sigc++/sigc++.h>

#include <map>
#include <string>

namespace ormelin {

namespace {

// Ends a connection under the server: its reads and writes fail, and the server drops it.
void shut(GSocket* socket) { g_socket_shutdown(socket, TRUE, TRUE, nullptr); }

std::string busy_answer() {
  const std::string body = "{\"error\": \"too many connections; try again\"}\n";
  return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nRetry-After: 1\r\n"
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// The guard's state. Messages may outlive the guard (the server drops them after it), so their
// handlers hold it weakly and do nothing once it has gone.
struct ConnectionGuard::Watch : std::enable_shared_from_this<Watch> {
  struct Connection {
    sigc::connection deadline;
    bool waiting = true;  // for a request's headers: a connection that has not asked anything yet
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
    ~Connection() { deadline.disconnect(); }
  };

  ObjectRef<SoupServer> server;
  Bounds bounds;
  std::map<GSocket*, std::unique_ptr<Connection>> connections;

  ~Watch() {
    for (const auto& [socket, connection] : connections) g_object_weak_unref(G_OBJECT(socket), on_socket_gone, this);
  }

  // A connection's first request starts as it is accepted; a kept one's next request once its
  // first bytes come (the wait before them is armed at the answer before, on "finished").
  void request_started(SoupServerMessage* message) {
    GSocket* socket = soup_server_message_get_socket(message);
    if (!socket) return;
    if (!connections.count(socket)) {
      prune();
      // Full: the connection that has waited longest without asking anything makes room; when
      // every one is a request under way, the newcomer is told to come back.
      if (connections.size() >= bounds.connections && !make_room()) {
        static const std::string kBusy = busy_answer();
        g_socket_send(socket, kBusy.data(), kBusy.size(), nullptr, nullptr);
        shut(socket);
        return;
      }
      connections.emplace(socket, std::make_unique<Connection>());
      g_object_weak_ref(G_OBJECT(socket), on_socket_gone, this);
      arm(socket, bounds.headers, true);
    }
    on_message(message, "got-headers", [](Watch& watch, GSocket* s) { watch.arm(s, watch.bounds.body, false); });
    // The request is whole: what the service does with it has bounds of its own.
    on_message(message, "got-body", [](Watch& watch, GSocket* s) { watch.disarm(s); });
    // Answered: a kept connection has the headers' bound to send its next request.
    on_message(message, "finished", [](Watch& watch, GSocket* s) { watch.arm(s, watch.bounds.headers, true); });
  }

  using Step = void (*)(Watch&, GSocket*);
  struct Handler {
    std::weak_ptr<Watch> watch;
    Step step;
  };

  void on_message(SoupServerMessage* message, const char* signal, Step step) {
    g_signal_connect_data(
        message, signal, G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
          const auto* handler = static_cast<Handler*>(data);
          const auto watch = handler->watch.lock();
          GSocket* socket = soup_server_message_get_socket(m);
          if (watch && socket) handler->step(*watch, socket);
        }),
        new Handler{weak_from_this(), step}, [](gpointer data, GClosure*) { delete static_cast<Handler*>(data); },
        GConnectFlags(0));
  }

  // Forgets the connections the server has closed. Their sockets can outlive them (libsoup 3.2
  // keeps them), so going by the socket's end alone would count them for ever.
  void prune() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (!g_socket_is_closed(it->first)) {
        ++it;
        continue;
      }
      g_object_weak_unref(G_OBJECT(it->first), on_socket_gone, this);
      it = connections.erase(it);
    }
  }

  bool make_room() {
    Connection* oldest = nullptr;
    GSocket* oldest_socket = nullptr;
    for (const auto& [socket, connection] : connections)
      if (connection->waiting && (!oldest || connection->since < oldest->since)) {
        oldest = connection.get();
        oldest_socket = socket;
      }
    if (!oldest) return false;
    // Its entry goes with its socket, once the server has dropped it.
    oldest->waiting = false;
    oldest->deadline.disconnect();
    shut(oldest_socket);
    return true;
  }

  // `waiting`: for headers, with nothing asked yet.
  void arm(GSocket* socket, std::chrono::milliseconds bound, bool waiting) {
    const auto found = connections.find(socket);
    if (found == connections.end()) return;
    found->second->waiting = waiting;
    found->second->since = std::chrono::steady_clock::now();
    found->second->deadline.disconnect();
    // The deadline goes with the connection's entry, which goes with the socket.
    found->second->deadline = Glib::signal_timeout().connect(
        [socket] {
          shut(socket);
          return false;
        },
        static_cast<unsigned>(bound.count()));
  }

  void disarm(GSocket* socket) {
    const auto found = connections.find(socket);
    if (found == connections.end()) return;
    found->second->waiting = false;
    found->second->deadline.disconnect();
  }

  static void on_socket_gone(gpointer data, GObject* socket) {
    static_cast<Watch*>(data)->connections.erase(reinterpret_cast<GSocket*>(socket));
  }

  static void on_request_started(SoupServer*, SoupServerMessage* message, gpointer data) {
    static_cast<Watch*>(data)->request_started(message);
  }
};

ConnectionGuard::ConnectionGuard(SoupServer* server, Bounds bounds) : m_watch(std::make_shared<Watch>()) {
  m_watch->server = add_ref(server);
  m_watch->bounds = bounds;
  m_signals.connect(server, "request-started", G_CALLBACK(Watch::on_request_started), m_watch.get());
}

ConnectionGuard::~ConnectionGuard() { m_signals.disconnect_all(); }

std::size_t ConnectionGuard::open_connections() const {
  m_watch->prune();
  return m_watch->connections.size();
}

}  // namespace ormelin

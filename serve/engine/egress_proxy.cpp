#include "serve/engine/egress_proxy.h"

#include "rules/ascii_case.h"
#include "rules/glib_holders.h"
#include "rules/loopback_peer.h"

#include <gio/gio.h>

#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <vector>
#include <unistd.h>

namespace ormelin {

namespace {

// An asynchronous GIO call's callback as a function object, which holds what the call writes
// into (a buffer) until it has run, and the link it serves only weakly.
using Done = std::function<void(GObject*, GAsyncResult*)>;
// The function object goes to the heap as the call's user data. run_done takes it back, so the
// pair relies on GIO running each callback exactly once.
gpointer then(Done done) { return new Done(std::move(done)); }
void run_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Freed after the call returns: this may drop the last reference to the link, so the link's
  // methods can still use it up to their end.
  const std::unique_ptr<Done> done(static_cast<Done*>(data));
  (*done)(source, result);
}

// The length counts the prefix and the newline: "too many connections" gives 14 + 20 + 1 = 35
// bytes.
std::string answer_text(unsigned status, const char* phrase, const std::string& reason) {
  const std::string body = "ormelin-snap: " + reason + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + phrase +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A head's lines, the first one apart.
struct Head {
  // The request line or the status line, without its line break.
  std::string first;
  // In the order they came, repeated names included; names keep their case and values are trimmed.
  std::vector<std::pair<std::string, std::string>> fields;
  std::string rest;  // what came after the head (a body, a tunnel's first bytes)

  // `name` must be given in lower case, as only the field's own name is lowered.
  bool has(const std::string& name) const {
    for (const auto& [field, value] : fields)
      if (ascii_lower(field) == name) return true;
    return false;
  }
  // The head again with `Connection: close` (the other hop-by-hop fields dropped), unless it
  // upgrades the connection (a WebSocket), whose fields go as they came.
  std::string text(const std::string& first_line, bool closing) const {
    std::string out = first_line + "\r\n";
    for (const auto& [field, value] : fields) {
      const std::string name = ascii_lower(field);
      // The two proxy fields concern this hop alone and are dropped even from an upgrade.
      // Connection and Keep-Alive go only when closing, since a Connection field of our own is
      // then added and two could contradict each other.
      if (name == "proxy-connection" || name == "proxy-authorization" ||
          (closing && (name == "connection" || name == "keep-alive")))
        continue;
      out += field + ": " + value + "\r\n";
    }
    if (closing) out += "Connection: close\r\n";
    return out + "\r\n";
  }
};

// Spaces and tabs are cut at both ends only: " a b\t" has its first kept character at 1 and its
// last at 3, so 3 characters, "a b". A blank text returns early, because substr would throw on
// npos.
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// `bytes` up to the blank line; false when it is not a head.
bool parse_head(const std::string& bytes, std::size_t end, Head& head) {
  // `end` must be where the blank line's "\r\n\r\n" starts, so each search for a line break finds
  // one. `at` stays on the break before the next line. In "GET / HTTP/1.1\r\nHost: a\r\n\r\n" it
  // is 14, the field runs from 16 to 23, and 23 is `end`, which stops the loop.
  std::size_t at = bytes.find("\r\n");
  head.first = bytes.substr(0, at);
  while (at < end) {
    const std::size_t next = bytes.find("\r\n", at + 2);
    const std::string line = bytes.substr(at + 2, next - at - 2);
    at = next;
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    // Cut at the first colon, so a value keeps its own: "Host: a:8080" gives "a:8080".
    head.fields.emplace_back(line.substr(0, colon), trimmed(line.substr(colon + 1)));
  }
  // The 4 skips the blank line's marker. These bytes have already left the socket and must be
  // passed on by whoever uses the head.
  head.rest = bytes.substr(end + 4);
  return !head.first.empty();
}

}  // namespace

// Held by a shared pointer so that links can refer to it weakly and notice when the proxy has
// gone.
struct EgressProxy::Hub : std::enable_shared_from_this<Hub> {
  AddressPolicy policy;
  Bounds bounds;
  ObjectRef<GSocketService> service = adopt(g_socket_service_new());
  ObjectRef<GSocketClient> client = adopt(g_socket_client_new());
  ObjectRef<GResolver> resolver = adopt(g_resolver_get_default());
  // Set by start(); accept() needs it to recognise the two ends of a connection.
  int port = 0;
  // Counts the 403 answers only, not malformed requests or failed connections.
  std::size_t refused = 0;
  struct Link;
  // Keeps a link alive from accept() until its end(). The raw key lets a link erase itself by
  // `this`.
  std::map<Link*, std::shared_ptr<Link>> links;

  void accept(GSocketConnection* connection);
};

// One connection of the engine, from its head to the end of its tunnel. The hub alone owns it;
// a call under way holds it weakly and does nothing once it has gone. end() cancels them,
// closes both sides and lets the hub forget it.
struct EgressProxy::Hub::Link : std::enable_shared_from_this<Link> {
  std::weak_ptr<Hub> hub;
  ObjectRef<GSocketConnection> engine;
  ObjectRef<GSocketConnection> server;
  ObjectRef<GCancellable> cancellable = adopt(g_cancellable_new());
  GSource* deadline = nullptr;
  bool ended = false;
  std::string bytes;  // read and not yet passed on
  // What a read fills: the read's own as much as the link's, so that it stays until the read
  // has ended even when the link goes first.
  std::shared_ptr<std::array<char, 8192>> buffer = std::make_shared<std::array<char, 8192>>();
  Head head;
  bool tunnel = false;  // CONNECT
  std::string host;
  int port = 0;
  std::string target;  // the request's target in origin form
  std::vector<ObjectRef<GInetAddress>> addresses;

  ~Link() {
    disarm();
    g_cancellable_cancel(cancellable.get());
  }

  GInputStream* input(GSocketConnection* c) { return g_io_stream_get_input_stream(G_IO_STREAM(c)); }
  GOutputStream* output(GSocketConnection* c) { return g_io_stream_get_output_stream(G_IO_STREAM(c)); }

  void disarm() {
    if (!deadline) return;
    // Destroying takes the source off the main context, which holds a reference of its own; the
    // unref then gives up ours.
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }

  // Past `bound` from now, the link ends wherever it is.
  void arm(std::chrono::milliseconds bound) {
    // One deadline at a time: arming replaces the earlier phase's bound instead of adding to it.
    disarm();
    deadline = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(
        deadline,
        [](gpointer data) -> gboolean {
          // The source holds the link weakly, so a pending deadline does not prolong its life. The
          // locked pointer keeps it alive while end() takes it out of the hub's map.
          if (const auto link = static_cast<std::weak_ptr<Link>*>(data)->lock()) {
            g_debug("ormelin: the egress guard ends a connection past its time bound (%s)", link->host.c_str());
            link->end();
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Link>(weak_from_this()), [](gpointer data) { delete static_cast<std::weak_ptr<Link>*>(data); });
    g_source_attach(deadline, nullptr);
  }

  void end() {
    // Reached by several ways (deadline, failed call, end of the tunnel, the proxy's destructor);
    // only the first has an effect.
    if (ended) return;
    ended = true;
    disarm();
    // Cancelled calls still run their callbacks later, which is why each of these checks `ended`
    // before going on.
    g_cancellable_cancel(cancellable.get());
    if (engine) g_io_stream_close(G_IO_STREAM(engine.get()), nullptr, nullptr);
    if (server) g_io_stream_close(G_IO_STREAM(server.get()), nullptr, nullptr);
    if (const auto owner = hub.lock()) owner->links.erase(this);  // may free this: last line
  }

  void start(const Bounds& bounds) {
    arm(bounds.head);
    read_head();
  }

  // --- The engine's request ---

  // Reads what `from` has into the buffer; `handle` gets the count (0 at its end, -1 on error).
  void read(GSocketConnection* from, void (Link::*handle)(gssize)) {
    g_input_stream_read_async(input(from), buffer->data(), buffer->size(), G_PRIORITY_DEFAULT, cancellable.get(),
                              run_done,
                              then([weak = weak_from_this(), filled = buffer, handle](GObject* source,
                                                                                    GAsyncResult* result) {
                                const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                                if (const auto self = weak.lock()) ((*self).*handle)(got);
                              }));
  }

  void read_head() { read(engine.get(), &Link::on_head_bytes); }

  void on_head_bytes(gssize got) {
    if (ended) return;
    const auto owner = hub.lock();
    if (got <= 0 || !owner) return end();
    const std::size_t searched_from = bytes.size() < 3 ? 0 : bytes.size() - 3;
    bytes.append(buffer->data(), static_cast<std::size_t>(got));
    const std::size_t end_of_head = bytes.find("\r\n\r\n", searched_from);
    const std::size_t head_size = end_of_head == std::string::npos ? bytes.size() : end_of_head;
    if (head_size > owner->bounds.head_bytes)
      return refuse(431, "Request Header Fields Too Large", "the request's head is too long");
    if (end_of_head == std::string::npos) return read_head();
    if (!parse_head(bytes, end_of_head, head)) return refuse(400, "Bad Request", "not an HTTP request");
    bytes.clear();
    on_request(*owner);
  }

  void on_request(Hub& owner) {
    const auto first_space = head.first.find(' ');
    const auto second_space = head.first.find(' ', first_space + 1);
    if (first_space == std::string::npos || second_space == std::string::npos)
      return refuse(400, "Bad Request", "not an HTTP request");
    const std::string method = head.first.substr(0, first_space);
    const std::string uri = head.first.substr(first_space + 1, second_space - first_space - 1);
    std::string scheme;
    if (method == "CONNECT") {
      // host:port, an IPv6 address in brackets.
      tunnel = true;
      scheme = "https";
      const auto colon = uri.rfind(':');
      if (colon == std::string::npos || colon == 0) return refuse(400, "Bad Request", "CONNECT needs host:port");
      host = uri.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
      const auto [end, error] = std::from_chars(uri.data() + colon + 1, uri.data() + uri.size(), port);
      if (error != std::errc() || end != uri.data() + uri.size())
        return refuse(400, "Bad Request", "CONNECT needs host:port");
    } else {
      const UriRef parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED, nullptr));
      scheme = parsed ? ascii_lower(g_uri_get_scheme(parsed.get())) : "";
      if (scheme != "http" && scheme != "ws") return refuse(400, "Bad Request", "only http goes through this proxy");
      host = to_std(g_uri_get_host(parsed.get()));
      port = g_uri_get_port(parsed.get()) > 0 ? g_uri_get_port(parsed.get()) : 80;
      const std::string path = to_std(g_uri_get_path(parsed.get()));
      const char* query = g_uri_get_query(parsed.get());
      target = (path.empty() ? "/" : path) + (query ? "?" + std::string(query) : "");
      head.first = method + " " + target + head.first.substr(second_space);
    }
    host = ascii_lower(host);
    if (host.empty() || port <= 0 || port > 65535) return refuse(400, "Bad Request", "no host to connect to");
    const bool v6 = host.find(':') != std::string::npos;
    const std::string written = (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
    // The rules of the address's text first (local names, private literals, allowed hosts).
    if (std::string reason = address_refusal("http://" + written + "/", owner.policy); !reason.empty())
      return refuse(403, "Forbidden", "refused: " + reason);
    ParsedAddress parsed;
    parsed.scheme = scheme;
    parsed.host = host;
    parsed.port = port;
    parsed.ok = true;
    const bool allowed = host_allowed(parsed, owner.policy);
    arm(owner.bounds.reach);
    if (const auto literal = adopt(g_inet_address_new_from_string(host.c_str()))) {
      addresses.push_back(add_ref(literal.get()));
      return on_addresses(allowed);
    }
    g_resolver_lookup_by_name_async(
        owner.resolver.get(), host.c_str(), cancellable.get(), run_done,
        then([weak = weak_from_this(), allowed](GObject* source, GAsyncResult* result) {
          ErrorHolder error;
          GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, error.out());
          const auto self = weak.lock();
          for (GList* item = found; item && self; item = item->next)
            self->addresses.push_back(add_ref(G_INET_ADDRESS(item->data)));
          g_resolver_free_addresses(found);
          if (!self || self->ended) return;
          if (self->addresses.empty())
            return self->refuse(502, "Bad Gateway", "cannot find " + self->host + ": " + error.message("no address"));
          self->on_addresses(allowed);
        }));
  }

  // Every address counts: one that must not be reached refuses the name, whichever the
  // connection would have used.
  void on_addresses(bool allowed) {
    if (!allowed)
      for (const auto& address : addresses)
        if (const std::string kind = address_kind(address.get()); !kind.empty()) {
          // A literal reads "IP is ...", a name "HOST resolves to IP, ...". The comparison is of
          // text, so an IPv6 literal not in its short form gets the second wording.
          const std::string ip = take_string(g_inet_address_to_string(address.get()));
          return refuse(403, "Forbidden",
                        "refused: " + (ip == host ? ip + " is " : host + " resolves to " + ip + ", ") + article_for(kind) +
                            kind + " address");
        }
    // Both callers bring at least one address, so the empty failure text is never shown.
    connect(0, {});
  }

  void connect(std::size_t index, const std::string& failure) {
    const auto owner = hub.lock();
    if (!owner) return end();
    if (index >= addresses.size()) return refuse(502, "Bad Gateway", "cannot connect to " + host + ": " + failure);
    // To the address checked, never to the name.
    const auto address = adopt(g_inet_socket_address_new(addresses[index].get(), static_cast<guint16>(port)));
    g_socket_client_connect_async(
        owner->client.get(), G_SOCKET_CONNECTABLE(address.get()), cancellable.get(), run_done,
        then([weak = weak_from_this(), index](GObject* source, GAsyncResult* result) {
          ErrorHolder error;
          ObjectRef<GSocketConnection> connection =
              adopt(g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, error.out()));
          const auto self = weak.lock();
          if (!self || self->ended) return;
          if (!connection) return self->connect(index + 1, error.message("no reason given"));
          self->server = std::move(connection);
          self->on_connected();
        }));
  }

  void on_connected() {
    // The order matters for a tunnel: the 200 first, then any bytes the engine sent right behind
    // its CONNECT, and only then the copying, which would otherwise overtake them.
    if (tunnel) {
      return write(engine.get(), "HTTP/1.1 200 Connection established\r\n\r\n", [](Link& link) {
        if (link.head.rest.empty()) return link.splice();
        link.write(link.server.get(), std::move(link.head.rest), [](Link& l) { l.splice(); });
      });
    }
    // Judged by the Upgrade field being there, whatever its value; closing would remove the
    // Connection field that an upgrade depends on.
    const bool upgrade = head.has("upgrade");
    write(server.get(), head.text(head.first, !upgrade) + head.rest, [](Link& link) { link.read_answer_head(); });
  }

  // --- The server's answer ---

  void read_answer_head() {
    if (const auto owner = hub.lock()) arm(owner->bounds.answer);
    read(server.get(), &Link::on_answer_bytes);
  }

  void on_answer_bytes(gssize got) {
    if (ended) return;
    const auto owner = hub.lock();
    if (!owner) return end();
    if (got <= 0) {
      // The server ended before its head was whole: the engine gets what came.
      if (bytes.empty()) return end();
      return write(engine.get(), std::move(bytes), [](Link& link) { link.end(); });
    }
    const std::size_t searched_from = bytes.size() < 3 ? 0 : bytes.size() - 3;
    bytes.append(buffer->data(), static_cast<std::size_t>(got));
    const std::size_t end_of_head = bytes.find("\r\n\r\n", searched_from);
    if (end_of_head == std::string::npos) {
      if (bytes.size() > owner->bounds.head_bytes) return refuse(502, "Bad Gateway", "the server's head is too long");
      return read_answer_head();
    }
    Head answer;
    if (!parse_head(bytes, end_of_head, answer)) return refuse(502, "Bad Gateway", "the server's answer is not HTTP");
    bytes.clear();
    // The engine may not send another request on this connection: it would go to this server.
    // An upgraded connection (101) keeps its fields.
    const bool switching = answer.first.find(" 101") != std::string::npos;
    write(engine.get(), answer.text(answer.first, !switching) + answer.rest, [](Link& link) { link.splice(); });
  }

  // --- Both ways ---

  // Writes `text` whole to `to`, then goes on with `next`.
  void write(GSocketConnection* to, std::string text, void (*next)(Link&)) {
    auto held = std::make_shared<std::string>(std::move(text));
    g_output_stream_write_all_async(
        output(to), held->data(), held->size(), G_PRIORITY_DEFAULT, cancellable.get(), run_done,
        then([weak = weak_from_this(), held, next](GObject* source, GAsyncResult* result) {
          const bool written = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
          const auto self = weak.lock();
          if (!self || self->ended) return;
          if (!written) return self->end();
          next(*self);
        }));
  }

  // The bytes as they come, both ways, until one side ends; then both are closed.
  void splice() {
    disarm();
    g_io_stream_splice_async(
        G_IO_STREAM(engine.get()), G_IO_STREAM(server.get()),
        static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
        G_PRIORITY_DEFAULT, cancellable.get(), run_done,
        then([weak = weak_from_this()](GObject*, GAsyncResult* result) {
          g_io_stream_splice_finish(result, nullptr);
          if (const auto self = weak.lock()) self->end();
        }));
  }

  // Must come before anything else has been written to the engine, or the answer would land inside
  // another one. The deadline in force stays armed, so an engine that does not read cannot hold
  // the link.
  void refuse(unsigned status, const char* phrase, const std::string& reason) {
    const auto owner = hub.lock();
    if (owner && status == 403) ++owner->refused;
    g_debug("ormelin: the egress guard answers %u: %s", status, reason.c_str());
    write(engine.get(), answer_text(status, phrase, reason), [](Link& link) { link.end(); });
  }
};

// Whether the connection comes from a process of this service's own user: the guard listens on
// loopback, where any user of the machine could otherwise use it as a way out.
static bool from_own_user(GSocketConnection* connection, int listening_port) {
  ErrorHolder error;
  const auto peer = adopt(g_socket_connection_get_remote_address(connection, error.out()));
  if (!peer || !G_IS_INET_SOCKET_ADDRESS(peer.get())) return false;
  const int client_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(peer.get()));
  gchar* text = nullptr;
  gsize length = 0;
  // Linux's table of IPv4 TCP sockets gives the owner of the client's end, found by its two ports.
  // The listener is IPv4 only, so this table is enough. A failure at any step counts as another
  // user.
  if (!g_file_get_contents("/proc/net/tcp", &text, &length, nullptr)) return false;
  const OwnedChars table(text);
  const auto uid = loopback_client_uid(std::string_view(text, length), client_port, listening_port);
  return uid && *uid == static_cast<unsigned long>(getuid());
}

void EgressProxy::Hub::accept(GSocketConnection* connection) {
  // Comes before the count of places, so another user's connection gets neither a place nor an
  // answer.
  if (!from_own_user(connection, port)) {
    g_debug("ormelin: the egress guard closes a connection of another user");
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  if (links.size() >= bounds.connections) {
    static const std::string busy = answer_text(503, "Service Unavailable", "too many connections");
    GSocket* socket = g_socket_connection_get_socket(connection);
    // Sent straight on the socket, without a link, as no place is left for one. The result is
    // ignored because the connection is closed next in any case.
    g_socket_send(socket, busy.data(), busy.size(), nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return;
  }
  // start() takes shared and weak pointers to the link, so it must already be owned by a shared
  // pointer, and be in the map, when it is called.
  auto link = std::make_shared<Link>();
  link->hub = weak_from_this();
  link->engine = add_ref(connection);
  links.emplace(link.get(), link);
  link->start(bounds);
}

EgressProxy::EgressProxy(AddressPolicy policy) : EgressProxy(std::move(policy), Bounds{}) {}

EgressProxy::EgressProxy(AddressPolicy policy, Bounds bounds) : m_hub(std::make_shared<Hub>()) {
  m_hub->policy = std::move(policy);
  m_hub->bounds = bounds;
  // Straight to the address: no proxy of the system's own in between.
  g_socket_client_set_enable_proxy(m_hub->client.get(), FALSE);
}

EgressProxy::~EgressProxy() {
  m_signals.disconnect_all();
  g_socket_service_stop(m_hub->service.get());
  g_socket_listener_close(G_SOCKET_LISTENER(m_hub->service.get()));
  auto links = std::move(m_hub->links);
  m_hub->links.clear();
  for (auto& [raw, link] : links) link->end();
}

std::string EgressProxy::start() {
  const auto loopback = adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const auto address = adopt(g_inet_socket_address_new(loopback.get(), 0));
  ErrorHolder error;
  GSocketAddress* bound = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(m_hub->service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_TCP, nullptr, &bound, error.out()))
    return "cannot start the egress guard: " + error.message();
  m_hub->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  m_signals.connect(m_hub->service.get(), "incoming",
                    G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer hub) -> gboolean {
                      static_cast<Hub*>(hub)->accept(connection);
                      return TRUE;
                    }),
                    m_hub.get());
  g_socket_service_start(m_hub->service.get());
  return {};
}

// Before a successful start() the port is still 0, so the address leads nowhere.
std::string EgressProxy::uri() const { return "http://127.0.0.1:" + std::to_string(m_hub->port); }

std::size_t EgressProxy::refused() const { return m_hub->refused; }

}  // namespace ormelin

// The capture service's egress guard: an HTTP proxy on 127.0.0.1 that the engine's sessions
// send every connection through (the page, redirects, frames, images, styles, fonts, scripts,
// fetches, sockets, event streams, prefetches, workers). For each one it resolves the host
// itself, refuses it when any of its addresses is one a page must not reach (loopback,
// private, link-local, carrier-grade NAT, multicast, reserved; see private_address_kind) unless
// the policy allows the host, and connects to an address it checked, never to the name: a
// second look-up that could answer otherwise never happens. A refused connection sends no
// packet to its address; the engine is answered 403 with the reason. Only processes of the
// service's own user may use it (the engine's): another user's connection is closed at once.
//
// It speaks what libsoup sends to an HTTP proxy: `CONNECT host:port` (https, wss), then a
// tunnel; and `GET http://host/...` (http, ws), forwarded as one request a connection with
// `Connection: close` both ways, then the bytes as they come (a WebSocket's upgrade included).
#pragma once

#include "rules/address_policy.h"
#include "rules/signal_ties.h"

#include <chrono>
#include <memory>
#include <string>

namespace ormelin {

class EgressProxy {
public:
  struct Bounds {
    std::size_t head_bytes = 64 * 1024;      // a request's or an answer's head
    std::chrono::milliseconds head{10000};   // for the engine to send a request's head
    std::chrono::milliseconds reach{30000};  // for the look-up and the connection
    std::chrono::milliseconds answer{300000};  // for the server's head, once connected
    std::size_t connections = 1024;          // at once; more are answered 503
  };

  explicit EgressProxy(AddressPolicy policy);
  EgressProxy(AddressPolicy policy, Bounds bounds);
  ~EgressProxy();  // stops listening and ends every connection
  EgressProxy(const EgressProxy&) = delete;
  EgressProxy& operator=(const EgressProxy&) = delete;

  // Listens on 127.0.0.1 at a port the system chooses; "" or why it cannot.
  std::string start();
  // "http://127.0.0.1:PORT", once started.
  std::string uri() const;
  std::size_t refused() const;  // connections refused so far

private:
  struct Hub;
  std::shared_ptr<Hub> m_hub;
  SignalTies m_signals;
};

}  // namespace ormelin

// Bounds on the capture service's connections, of which libsoup's server keeps none: how many
// may be open at once, how long one may take to send a request's headers (from its start, or
// from its last answer while it is kept open), and how long its body. A connection past a
// bound is shut. When all the places are taken, the connection that has waited longest without
// asking anything makes room for the newcomer, which is answered 503 only when every place holds
// a request under way. So idle and slow clients, by the thousand, cannot keep a real request
// from being answered.
#pragma once

#include "rules/signal_ties.h"

#include <libsoup/soup.h>

#include <chrono>
#include <memory>

namespace ormelin {

class ConnectionGuard {
public:
  struct Bounds {
    std::size_t connections = 256;
    std::chrono::milliseconds headers{10000};  // a request's headers, or the wait for the next one
    std::chrono::milliseconds body{30000};     // a request's body, once its headers are in
  };

  ConnectionGuard(SoupServer* server, Bounds bounds);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  std::size_t open_connections() const;

private:
  struct Watch;  // what the server's and the messages' handlers reach, tied to this guard
  std::shared_ptr<Watch> m_watch;
  SignalTies m_signals;
};

}  // namespace ormelin

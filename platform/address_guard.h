// Keeps a view away from the machine it runs on and the networks behind it: a page given by
// someone else (a capture service's client) must not be able to show what only this machine
// can reach (its own servers, the router, a cloud's metadata address).
#pragma once

#include "rules/address_policy.h"
#include "platform/web_browser.h"

#include <functional>
#include <string>
#include <vector>

namespace ormelin {

// The rules that keep a page's own requests (images, scripts, styles, fetches, sockets) off
// addresses written as private IP addresses or local names, compiled once for the process;
// views guarded after prepare() has reported get them. Names are not resolved here: a name of
// a private address still reaches it from a page's images and fetches.
class RequestFilter {
public:
  RequestFilter() = default;
  ~RequestFilter();  // a compilation under way ends without reporting
  RequestFilter(const RequestFilter&) = delete;
  RequestFilter& operator=(const RequestFilter&) = delete;
  // Compiles the rules in `folder` (the engine keeps them as a file); `done` gets "" or why
  // not, once, from the main loop.
  void prepare(const std::string& folder, const AddressPolicy& policy, std::function<void(const std::string&)> done);

private:
  struct Compilation;
  Compilation* m_compilation = nullptr;
};

// From now on every navigation of `browser` (its page's load, each redirect, its frames' loads,
// windows it opens) goes on only when address_refusal() has nothing against its address and
// every address its host name resolves to is public. A refused navigation is not made, and
// `refused` is told the address and why. The guard lives as long as the view.
//
// What it does not see: the page's images, scripts, styles and fetches (they are not
// navigations; a prepared RequestFilter covers those written as addresses), and a host name whose addresses change between this check and the engine's own
// look-up (DNS rebinding). An egress proxy (send_through_proxy) covers both.
void guard_addresses(WebBrowser& browser, AddressPolicy policy,
                     std::function<void(const std::string& uri, const std::string& reason)> refused);

// Every connection of `browser`'s network session (its page, frames, sub-resources, sockets,
// pre-connections, and the windows it opens, which share the session) goes through the HTTP
// proxy at `proxy` ("http://127.0.0.1:PORT"), no host excepted.
void send_through_proxy(WebBrowser& browser, const std::string& proxy);

}  // namespace ormelin

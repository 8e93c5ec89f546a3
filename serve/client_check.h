// Who may ask the capture service for anything: decided from a request's first line and
// headers, before its body is read. The service listens on loopback without a token by
// default, where every web page open on the machine can reach it too: a page must not be able
// to start a capture (its pictures may show what only this machine can see) or read one back.
//
// What keeps pages out, in every browser engine in use (Chromium, Firefox, WebKit):
// - what a page sends carries Origin (every POST and every CORS request) or Sec-Fetch-Site
//   (every request, images, forms and navigations included); either refuses it;
// - a POST to /capture must be application/json, which a page can only send after a CORS
//   preflight that the service never grants (OPTIONS gets 405 and no CORS headers);
// - without a token, the Host must name loopback ("localhost", 127.0.0.1, [::1]), so a page
//   whose name was rebound to 127.0.0.1 is not answered as if it were the service's own.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ormelin {

struct ClientRefusal {
  unsigned status = 0;  // 0: the request may go on
  std::string error;    // one line for the answer
  std::string kind;     // the answer's "kind"
};

// `header(name)` gives a request header's value, or nullopt when it was not sent.
// `token_required`: the service was started with a token, which stands for the client instead
// of the Host rule (the token is checked on its own).
ClientRefusal check_client(const std::string& method, const std::string& path,
                           const std::function<std::optional<std::string>(const char*)>& header, bool token_required);

}  // namespace ormelin

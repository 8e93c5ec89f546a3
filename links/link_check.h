// The link check: asks one link over HTTP whether it answers, with libsoup. Only the status line
// and headers are awaited; the body is never read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ormelin {

struct LinkCheckSettings {
  static constexpr const char* kUserAgent = "InetURL:/1.0";
  // From sending the request until the connection stands (name lookup, connect, TLS), and until
  // the status line and headers of the last answer have arrived.
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds headers_timeout{60000};
  // For tests only: a PEM file of certificates to trust instead of the system's, so that a
  // local TLS server with a certificate of its own can be checked. Empty: the system's trust.
  std::string trusted_certificates_file;
};

// Checks links one at a time. Each check has a session and a connection of its own, bypasses
// every cache and follows redirects as libsoup does.
class LinkChecker {
public:
  explicit LinkChecker(LinkCheckSettings settings = {});
  ~LinkChecker();
  LinkChecker(const LinkChecker&) = delete;
  LinkChecker& operator=(const LinkChecker&) = delete;

  // Checks the link `text` (see link_check_address() for the address asked for); `done` gets
  // true when the answer's status is 200 or 302. `done` runs once, later from the main loop,
  // unless cancel() or the checker's end comes first.
  void check_url(const std::string& text, std::function<void(bool answered)> done);
  // Ends the check in flight at once; its `done` never runs.
  void cancel();

  LinkCheckSettings& settings() { return m_settings; }

private:
  struct UrlCheck;
  LinkCheckSettings m_settings;
  std::shared_ptr<UrlCheck> m_current;
};

}  // namespace ormelin

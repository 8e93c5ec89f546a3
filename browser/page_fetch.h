// A fresh fetch of a page's address, for the web archive: libsoup for http and https (the
// system's proxy settings, no cache), GIO for file: addresses. Bounded in time: 30 seconds
// for the connection and for each wait on the server, 120 seconds for the whole fetch.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ormelin {

struct FetchedPage {
  std::string url;
  std::string data;
  std::string mime_type;  // "text/html" when the server names none
  std::string charset;    // empty when the server names none
};

struct FetchLimits {
  std::chrono::seconds connect{30};
  std::chrono::seconds whole{120};
};

class PageFetch {
public:
  // `error` is empty on success, else a text for the user naming the address and what went
  // wrong: the HTTP status ("404 Not Found") or the library's own text.
  using Done = std::function<void(const FetchedPage& page, const std::string& error)>;

  PageFetch();
  ~PageFetch();  // cancels a fetch in flight; its callback then never runs
  PageFetch(const PageFetch&) = delete;
  PageFetch& operator=(const PageFetch&) = delete;

  // Starts fetching `url`; `done` runs exactly once, from the main loop, unless the fetch is
  // destroyed first. One fetch at a time: a start while busy cancels the earlier one silently.
  void start(const std::string& url, Done done, FetchLimits limits = {});
  bool busy() const;

private:
  struct Request;
  void cancel();

  std::shared_ptr<Request> m_request;
};

}  // namespace ormelin

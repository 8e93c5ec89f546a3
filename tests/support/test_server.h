// An HTTP server on 127.0.0.1 for the tests, running in the test's own main loop.
#pragma once

#include <functional>
#include <map>
#include <string>

typedef struct _SoupServer SoupServer;
typedef struct _GTlsCertificate GTlsCertificate;

namespace ormelin::testing {

struct Response {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  int delay_ms = 0;  // answer after this long
  bool never_ends = false;  // sends the body in chunks and never the last one: a transfer that hangs
};

class TestServer {
public:
  TestServer();
  // Serves https with the certificate and key in these PEM files.
  TestServer(const std::string& certificate_file, const std::string& key_file);
  ~TestServer();

  // Serves `response` at `path` (query strings are ignored when matching).
  void add(const std::string& path, Response response);
  void add(const std::string& path, std::function<Response(const std::string& query)> handler);
  // Extra headers for the answers at `path` (Location, ...).
  void add_headers(const std::string& path, std::map<std::string, std::string> headers);
  std::string url(const std::string& path) const;
  int port() const { return m_port; }
  int requests(const std::string& path) const;
  // The headers of the last request for `path` (names as sent); empty before any.
  std::map<std::string, std::string> request_headers(const std::string& path) const;

private:
  void start(GTlsCertificate* certificate);
  SoupServer* m_server = nullptr;
  bool m_tls = false;
  int m_port = 0;
  std::map<std::string, std::function<Response(const std::string&)>> m_routes;
  mutable std::map<std::string, int> m_requests;
  std::map<std::string, std::map<std::string, std::string>> m_headers;
  std::map<std::string, std::map<std::string, std::string>> m_request_headers;
};

// A page of solid colour bands, `band` pixels each, `colours` cycled, body margin 0.
std::string band_page(int height, int band = 500, const std::string& extra_body = {});
// The colour of band `index` as 0xRRGGBB.
unsigned band_colour(int index);

// A port on 127.0.0.1 where nothing listens.
int closed_port();
// A socket bound to 127.0.0.1 at a port the system chooses (set into `port`), listening when
// asked; the caller closes it.
int loopback_socket(int& port, bool listening);

}  // namespace ormelin::testing

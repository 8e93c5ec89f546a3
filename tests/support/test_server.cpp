#include "tests/support/test_server.h"

#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace ormelin::testing {

namespace {

constexpr unsigned kBandColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00,
                                     0x00ffff, 0xff00ff, 0x800000, 0x008000};

std::string css_colour(unsigned colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", colour);
  return text;
}

}  // namespace

unsigned band_colour(int index) { return kBandColours[index % 8]; }

std::string band_page(int height, int band, const std::string& extra_body) {
  std::string bands;
  for (int top = 0, index = 0; top < height; top += band, ++index)
    bands += "<div style=\"height:" + std::to_string(std::min(band, height - top)) +
             "px;background:" + css_colour(band_colour(index)) + "\"></div>";
  return "<!DOCTYPE html><html><head><title>Bands " + std::to_string(height) +
         "</title></head><body style=\"margin:0\">" + extra_body + bands + "</body></html>";
}

int loopback_socket(int& port, bool listening) {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (listening) listen(socket_fd, 4);
  getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return socket_fd;
}

int closed_port() {
  int port = 0;
  close(loopback_socket(port, false));  // bound, never listened: connections are refused
  return port;
}

TestServer::TestServer() { start(nullptr); }

TestServer::TestServer(const std::string& certificate_file, const std::string& key_file) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_files(certificate_file.c_str(), key_file.c_str(), &error);
  if (!certificate) {
    const std::string text = error ? error->message : "no certificate";
    if (error) g_error_free(error);
    throw std::runtime_error("test server: " + text);
  }
  m_tls = true;
  start(certificate);
  g_object_unref(certificate);
}

void TestServer::start(GTlsCertificate* certificate) {
  m_server = certificate ? soup_server_new("server-header", "OrmelinTest", "tls-certificate", certificate, nullptr)
                         : soup_server_new("server-header", "OrmelinTest", nullptr);
  soup_server_add_handler(
      m_server, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<TestServer*>(data);
        ++self->m_requests[path];
        auto& sent = self->m_request_headers[path];
        sent.clear();
        soup_message_headers_foreach(
            soup_server_message_get_request_headers(message),
            [](const char* name, const char* value, gpointer data) {
              (*static_cast<std::map<std::string, std::string>*>(data))[name] = value;
            },
            &sent);
        auto route = self->m_routes.find(path);
        if (route == self->m_routes.end()) {
          soup_server_message_set_status(message, 404, nullptr);
          soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, "not found", 9);
          return;
        }
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        Response response = route->second(query ? query : "");
        const auto headers = self->m_headers[path];
        auto answer = [message, response, headers] {
          soup_server_message_set_status(message, response.status, nullptr);
          for (const auto& [name, value] : headers)
            soup_message_headers_replace(soup_server_message_get_response_headers(message), name.c_str(),
                                         value.c_str());
          if (!response.never_ends) {
            soup_server_message_set_response(message, response.content_type.c_str(), SOUP_MEMORY_COPY,
                                             response.body.data(), response.body.size());
            return;
          }
          SoupMessageHeaders* sent = soup_server_message_get_response_headers(message);
          soup_message_headers_set_encoding(sent, SOUP_ENCODING_CHUNKED);
          soup_message_headers_set_content_type(sent, response.content_type.c_str(), nullptr);
          soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                                   response.body.data(), response.body.size());
        };
        if (response.delay_ms <= 0) return answer();
        soup_server_message_pause(message);
        g_object_ref(message);
        auto* pending = new std::function<void()>([message, answer] {
          answer();
          soup_server_message_unpause(message);
          g_object_unref(message);
        });
        g_timeout_add(static_cast<guint>(response.delay_ms),
                      [](gpointer data) -> gboolean {
                        auto* run = static_cast<std::function<void()>*>(data);
                        (*run)();
                        delete run;
                        return G_SOURCE_REMOVE;
                      },
                      pending);
      },
      this, nullptr);
  GError* error = nullptr;
  const auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                            (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
  if (!soup_server_listen_local(m_server, 0, options, &error)) {
    const std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("test server: " + text);
  }
  GSList* uris = soup_server_get_uris(m_server);
  m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

TestServer::~TestServer() {
  soup_server_disconnect(m_server);
  g_object_unref(m_server);
}

void TestServer::add(const std::string& path, Response response) {
  m_routes[path] = [response](const std::string&) { return response; };
}

void TestServer::add(const std::string& path, std::function<Response(const std::string&)> handler) {
  m_routes[path] = std::move(handler);
}

void TestServer::add_headers(const std::string& path, std::map<std::string, std::string> headers) {
  m_headers[path] = std::move(headers);
}

std::string TestServer::url(const std::string& path) const {
  return (m_tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(m_port) + path;
}

int TestServer::requests(const std::string& path) const { return m_requests[path]; }

std::map<std::string, std::string> TestServer::request_headers(const std::string& path) const {
  const auto found = m_request_headers.find(path);
  return found == m_request_headers.end() ? std::map<std::string, std::string>{} : found->second;
}

}  // namespace ormelin::testing

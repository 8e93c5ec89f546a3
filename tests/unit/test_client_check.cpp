#include "serve/client_check.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <map>

namespace ormelin {

namespace {

struct Case {
  const char* what;
  std::string method, path;
  std::map<std::string, std::string> headers;
  bool token;
  unsigned status;
};

}  // namespace

// What browsers send for a page's <img>, form, fetch and navigation, what a rebinding page
// sends, and what curl and ormelin-snap --server send.
TEST(ClientCheck, PagesAreRefusedAndRealClientsGoOn) {
  const std::map<std::string, std::string> curl_get{{"Host", "127.0.0.1:8480"}, {"Accept", "*/*"}};
  const std::map<std::string, std::string> json_post{{"Host", "localhost:8480"}, {"Content-Type", "application/json"}};
  const Case cases[] = {
      {"curl GET", "GET", "/capture", curl_get, false, 0},
      {"--server POST", "POST", "/capture", json_post, false, 0},
      {"JSON with a charset", "POST", "/capture", {{"Host", "[::1]:9"}, {"Content-Type", "Application/JSON; charset=utf-8"}}, false, 0},
      {"HTTP/1.0 without Host", "GET", "/health", {}, false, 0},
      {"typed into the address bar", "GET", "/metrics", {{"Host", "localhost"}, {"Sec-Fetch-Site", "none"}}, false, 0},
      {"<img> of a page", "GET", "/capture", {{"Host", "127.0.0.1:8480"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}}, false, 403},
      {"link followed from a page", "GET", "/capture", {{"Host", "127.0.0.1"}, {"Sec-Fetch-Site", "same-site"}}, false, 403},
      {"form POST", "POST", "/capture", {{"Host", "127.0.0.1"}, {"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}}, false, 403},
      {"sandboxed page", "POST", "/capture", {{"Host", "127.0.0.1"}, {"Origin", "null"}, {"Content-Type", "application/json"}}, true, 403},
      {"rebound name", "GET", "/capture", {{"Host", "attacker.example:8480"}}, false, 403},
      {"rebound name, health", "GET", "/health", {{"Host", "attacker.example"}}, false, 403},
      {"a name that only looks local", "GET", "/capture", {{"Host", "localhost.attacker.example"}}, false, 403},
      {"a name with a token", "GET", "/capture", {{"Host", "snap.internal:8480"}}, true, 0},
      {"text POST without Origin", "POST", "/capture", {{"Host", "127.0.0.1"}, {"Content-Type", "text/plain"}}, false, 415},
      {"POST without a type", "POST", "/capture", {{"Host", "127.0.0.1"}}, false, 415},
  };
  for (const auto& c : cases) {
    const auto refusal = check_client(
        c.method, c.path,
        [&](const char* name) -> std::optional<std::string> {
          for (const auto& [key, value] : c.headers)
            if (g_ascii_strcasecmp(key.c_str(), name) == 0) return value;
          return std::nullopt;
        },
        c.token);
    EXPECT_EQ(refusal.status, c.status) << c.what << ": " << refusal.error;
    EXPECT_EQ(refusal.error.empty(), c.status == 0) << c.what;
  }
}

}  // namespace ormelin

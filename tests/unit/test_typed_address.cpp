#include "rules/typed_address.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(TypedAddress, WhatTheBrowserLoadsForWhatWasTyped) {
  const struct {
    const char* typed;
    const char* loaded;
  } cases[] = {
      {"http://example.com/", "http://example.com/"},
      {"HTTPS://Example.com/a?b#c", "HTTPS://Example.com/a?b#c"},
      {"ormelin://start/", "ormelin://start/"},
      {"about:blank", "about:blank"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"example.com", "http://example.com"},
      {"www.example.com/page?x=1", "http://www.example.com/page?x=1"},
      {"127.0.0.1:8765/scale.html", "http://127.0.0.1:8765/scale.html"},
      {"localhost:8080", "http://localhost:8080"},
      {"localhost:8080/a", "http://localhost:8080/a"},
      {"example.com:443?q", "http://example.com:443?q"},
      {"  example.com \n", "http://example.com"},
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/tmp/a page#1.html", "file:///tmp/a%20page%231.html"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(loadable_address(c.typed), c.loaded) << c.typed;
}

}  // namespace ormelin

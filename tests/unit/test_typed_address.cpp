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

// Addresses are read as UTF-8 and sent in ASCII: the host as its punycode, the rest
// percent-encoded byte by byte; what is ASCII already stays as it was written.
TEST(TypedAddress, AddressesGoOutInAscii) {
  const struct {
    const char* written;
    const char* sent;
  } cases[] = {
      {"http://host/q?q=b\xc3\xbc" "cher", "http://host/q?q=b%C3%BCcher"},
      {"http://b\xc3\xbc" "cher.example/", "http://xn--bcher-kva.example/"},
      {"https://user:p\xc3\xa4ss@B\xc3\xbc" "cher.example:8080/\xc3\xa4#\xc3\xa9",
       "https://user:p%C3%A4ss@xn--bcher-kva.example:8080/%C3%A4#%C3%A9"},
      {"http://[::1]:8080/\xc3\xa4", "http://[::1]:8080/%C3%A4"},
      {"http://127.0.0.1/a%20b?x=%C3%BC", "http://127.0.0.1/a%20b?x=%C3%BC"},
      {"data:text/plain,\xc3\xbc", "data:text/plain,%C3%BC"},
      {"b\xc3\xbc" "cher.example/s\xc3\xbc", "http://xn--bcher-kva.example/s%C3%BC"},
      // A host that is not UTF-8 (Latin-1 from a command line) has no IDNA form: its bytes go
      // percent-encoded, as everywhere else in the address.
      {"http://h\x80t.example/\xe9", "http://h%80t.example/%E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(loadable_address(c.written), c.sent) << c.written;
  EXPECT_EQ(ascii_address("http://b\xc3\xbc" "cher.example/"), "http://xn--bcher-kva.example/");
}

}  // namespace ormelin

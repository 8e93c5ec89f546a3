// Addresses as people write them: the scheme they start with, and what the browser loads for
// an address as the user typed it. The engine loads only complete addresses; people type
// "example.com", "127.0.0.1:8080/page" or a file's path and expect the page, as every desktop
// browser shows it.
#pragma once

#include <string>

namespace ormelin {

// The scheme `text` starts with, in lower case ("http", "mailto"), or "" when it has none.
// "name:digits" followed by the end, '/', '?' or '#' is a host and a port, not a scheme
// ("localhost:8080/a"), unless the name is a scheme whose addresses are never a host
// ("tel:5551234", "mailto:", "javascript:", "data:", "file:", "ftp:").
std::string address_scheme(const std::string& text);

// `typed` without the spaces around it; an address with its scheme stays as it is, an absolute
// path becomes a file: address, anything else an http: address ("localhost:8080" is a host and
// a port, not a scheme). Empty text stays empty. What comes out is in ASCII (ascii_address).
std::string loadable_address(const std::string& typed);

// `address` read as UTF-8 and written in ASCII, as it goes on the wire: a host holding other
// characters becomes its IDNA (punycode) form ("bücher.example" → "xn--bcher-kva.example"),
// and every other byte outside ASCII is percent-encoded ("?q=bücher" → "?q=b%C3%BCcher").
// Everything else stays as it is. The one reading of addresses for the address box and
// ormelin-snap.
std::string ascii_address(const std::string& address);

}  // namespace ormelin

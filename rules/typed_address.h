// What the browser loads for an address as the user typed it. The engine loads only complete
// addresses; people type "example.com", "127.0.0.1:8080/page" or a file's path and expect the
// page, as every desktop browser shows it.
#pragma once

#include <string>

namespace ormelin {

// `typed` without the spaces around it; an address with its scheme stays as it is, an absolute
// path becomes a file: address, anything else an http: address ("localhost:8080" is a host and
// a port, not a scheme). Empty text stays empty.
std::string loadable_address(const std::string& typed);

}  // namespace ormelin

// What ormelin-snap loads for the URL argument: an address as it is, or the path of a local
// file as a file: address. Addresses that can never give a picture are refused at once.
#pragma once

#include <string>

namespace ormelin {

struct SnapAddress {
  std::string uri;    // what the engine loads; empty when refused
  std::string error;  // why it was refused
};

SnapAddress resolve_snap_address(const std::string& text);

}  // namespace ormelin

#include "rules/loopback_peer.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace ormelin {

std::optional<unsigned long> loopback_client_uid(std::string_view table, int client_port, int server_port) {
  // The table writes an IPv4 address as its four bytes in the kernel's (little-endian) order,
  // and a port in hexadecimal: 127.0.0.1:8480 is 0100007F:2120.
  char local[32], remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(client_port));
  std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(server_port));
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the column names
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, own, peer, state, queues, timer, retransmits, uid;
    if (!(fields >> slot >> own >> peer >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (own != local || peer != remote) continue;
    try {
      return std::stoul(uid);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace ormelin

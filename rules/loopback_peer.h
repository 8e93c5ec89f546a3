// Who is at the other end of a TCP connection made on this machine: the user that owns the
// connecting socket, as the kernel's table of sockets (/proc/net/tcp) gives it. A listener on
// loopback that only its own user may use (a Unix socket would say with SO_PEERCRED) checks it.
#pragma once

#include <optional>
#include <string_view>

namespace ormelin {

// In `table`, the text of /proc/net/tcp, the user id that owns the IPv4 socket whose own
// address is 127.0.0.1:`client_port` and whose peer is 127.0.0.1:`server_port`; nothing when
// the table has no such socket.
std::optional<unsigned long> loopback_client_uid(std::string_view table, int client_port, int server_port);

}  // namespace ormelin

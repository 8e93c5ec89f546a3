// The user's warm engine and the runs that use it talk over a Unix socket of sequenced
// packets in $XDG_RUNTIME_DIR/ormelin-snap (folder 0700, socket 0600): short messages, each
// one packet, some carrying descriptors. A run sends "run" with its request (a memory file),
// its working folder, its standard output and its standard error; the engine answers
// "started" (then, at the end, "status N"), "busy" or "other" (another build or environment).
// While its job runs, the run may send "signal N".
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ormelin {

// $XDG_RUNTIME_DIR/ormelin-snap, or "" when XDG_RUNTIME_DIR is not set.
std::string warm_engine_folder();
// The engine's socket in that folder ("" likewise).
std::string warm_engine_socket();

// Sends `text` as one packet with `fds` attached. False when it could not.
bool send_packet(int socket, const std::string& text, const std::vector<int>& fds = {});
// Receives one packet and its descriptors (closed on exec), waiting at most `timeout_ms` (-1:
// as long as it takes). False at the end of the connection, on an error or at the time bound.
bool receive_packet(int socket, std::string& text, std::vector<int>& fds, int timeout_ms);

// The user id of the process at the other end of a connected Unix socket (SO_PEERCRED).
std::optional<uid_t> peer_user(int socket);
// Whether a connection from `peer` may use the engine that `owner` runs: only its own user's
// (root's included: an engine runs pages with its user's rights, files and local addresses).
bool peer_allowed(std::optional<uid_t> peer, uid_t owner);

// Texts packed into one and back (each with its length before it); nullopt for a text that
// is no such packing.
std::string pack_texts(const std::vector<std::string>& texts);
std::optional<std::vector<std::string>> unpack_texts(const std::string& packed);


// What a run's capture depends on besides its command line: the environment variables the
// engine and its libraries read (locale, time zone, proxies, temporary and profile folders,
// the engine's own switches). A run goes to a warm engine only when its own are the same.
std::string engine_environment_fingerprint();
// What tells one build of the engine program from another: its file (device, inode, size,
// time of change) after `version`.
std::string engine_build_identity(const std::string& version, const std::string& engine_program);

}  // namespace ormelin

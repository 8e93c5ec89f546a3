/*
 * Supplies the pieces for talking to an engine over a local socket: where the socket lives,
 * packets that carry text with descriptors, a check of the peer's user, and strings that describe
 * the environment and the engine program. pack_texts() turns a list into one string that can
 * travel as a packet's text, and unpack_texts() reverses it, refusing malformed input. Functions
 * here keep no state between calls.
 */
#include "process/warm_socket.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ormelin {

namespace {

// Both directions share these limits: send_packet() refuses what would not fit the buffers of
// receive_packet().
constexpr std::size_t kLargestPacket = 4096;
constexpr std::size_t kMostDescriptors = 8;

}  // namespace

std::string warm_engine_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::string(runtime) + "/ormelin-snap";
}

std::string warm_engine_socket() {
  const std::string folder = warm_engine_folder();
  // Without a runtime folder the path stays empty rather than becoming "/engine.sock".
  return folder.empty() ? folder : folder + "/engine.sock";
}

bool send_packet(int socket, const std::string& text, const std::vector<int>& fds) {
  if (text.size() > kLargestPacket || fds.size() > kMostDescriptors) return false;
  iovec part{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
  if (!fds.empty()) {
    message.msg_control = control;
    // CMSG_SPACE includes the trailing padding, CMSG_LEN does not: with a 16-byte header and
    // 8-byte alignment, three descriptors give 32 and 28.
    message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that could end the
    // process.
    const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return sent == static_cast<ssize_t>(text.size());
  }
}

bool receive_packet(int socket, std::string& text, std::vector<int>& fds, int timeout_ms) {
  text.clear();
  fds.clear();
  pollfd ready{socket, POLLIN, 0};
  for (;;) {
    const int got = ::poll(&ready, 1, timeout_ms);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    break;
  }
  char buffer[kLargestPacket];
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  // MSG_DONTWAIT keeps the call from blocking past the timeout if the data is gone after poll().
  // The descriptors arrive closed on exec.
  while ((received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  // Descriptors are collected before the packet is judged, because the kernel has already
  // installed them here and a refused packet must close them.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); received >= 0 && header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The length covers the header too: 24 bytes with a 16-byte header leave 8, which is two
    // descriptors.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = reinterpret_cast<const int*>(CMSG_DATA(header));
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, data + i, sizeof fd);
      fds.push_back(fd);
    }
  }
  // A packet cut short (too long for the buffer, or its descriptors) is no message of ours.
  if (received <= 0 || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
    return false;
  }
  // From here the caller owns the descriptors in `fds`.
  text.assign(buffer, static_cast<std::size_t>(received));
  return true;
}

std::optional<uid_t> peer_user(int socket) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return std::nullopt;
  return credentials.uid;
}

// An unknown peer is refused, even when the owner is user 0.
bool peer_allowed(std::optional<uid_t> peer, uid_t owner) { return peer && *peer == owner; }

// Length prefixes let a text hold any byte, colons included: {"a:b", ""} becomes "3:a:b0:".
std::string pack_texts(const std::vector<std::string>& texts) {
  std::string packed;
  for (const auto& text : texts) {
    packed += std::to_string(text.size());
    packed += ':';
    packed += text;
  }
  return packed;
}

std::optional<std::vector<std::string>> unpack_texts(const std::string& packed) {
  std::vector<std::string> texts;
  for (std::size_t at = 0; at < packed.size();) {
    const auto colon = packed.find(':', at);
    // A length needs 1 to 12 digits, which also keeps the sum below from overflowing a 64-bit
    // size_t.
    if (colon == std::string::npos || colon == at || colon - at > 12) return std::nullopt;
    std::size_t size = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (packed[i] < '0' || packed[i] > '9') return std::nullopt;
      size = size * 10 + static_cast<std::size_t>(packed[i] - '0');
    }
    // Compared by subtraction, as adding `size` to the position could wrap. For "5:ab", 5 is more
    // than the 2 bytes left, so it is refused.
    if (size > packed.size() - colon - 1) return std::nullopt;
    texts.push_back(packed.substr(colon + 1, size));
    at = colon + 1 + size;
  }
  return texts;
}


std::string engine_environment_fingerprint() {
  // The values are packed without their names, so the order of this list is part of the result.
  static const char* const kNames[] = {
      "HOME", "TMPDIR", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LC_TIME", "LC_NUMERIC",
      "LC_COLLATE", "TZ", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS",
      "XDG_CONFIG_DIRS", "http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "all_proxy", "HTTP_PROXY",
      "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR", "FONTCONFIG_FILE",
      "FONTCONFIG_PATH", "GIO_EXTRA_MODULES", "GSK_RENDERER", "GDK_DEBUG", "GTK_A11Y", "GSETTINGS_BACKEND",
      "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "ORMELIN_SNAP_TIMINGS",
      "ORMELIN_TEST_LEAVE_UNDRAWN", "ORMELIN_MAX_PIECE_BYTES"};
  std::vector<std::string> values;
  for (const char* name : kNames) {
    const char* value = std::getenv(name);
    // The "=" tells a variable set to nothing ("=") from one not set (an empty text).
    values.push_back(value ? std::string("=") + value : std::string());
  }
  return pack_texts(values);
}

std::string engine_build_identity(const std::string& version, const std::string& engine_program) {
  struct stat file {};
  // Device, inode, size and modification time change the identity when the program is replaced,
  // even under the same version.
  if (::stat(engine_program.c_str(), &file) != 0) return version + " ?";
  return version + " " + std::to_string(file.st_dev) + ":" + std::to_string(file.st_ino) + ":" +
         std::to_string(file.st_size) + ":" + std::to_string(file.st_mtim.tv_sec) + "." +
         std::to_string(file.st_mtim.tv_nsec);
}

}  // namespace ormelin

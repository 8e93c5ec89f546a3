// The warm engine's socket rules: who may use it, and the packing of a run's request.
#include "process/memory_file.h"
#include "process/warm_socket.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace ormelin {

TEST(WarmSocket, OnlyTheEnginesOwnUserIsServed) {
  const struct {
    std::optional<uid_t> peer;
    uid_t owner;
    bool allowed;
  } cases[] = {
      {1000, 1000, true}, {1001, 1000, false}, {0, 1000, false},  // root is another user too
      {1000, 0, false},   {std::nullopt, 1000, false},             // no credentials: refused
  };
  for (const auto& c : cases)
    EXPECT_EQ(peer_allowed(c.peer, c.owner), c.allowed) << (c.peer ? std::to_string(*c.peer) : "none") << " to "
                                                        << c.owner;

  // The credentials are the connected process's own, as the kernel gives them.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
  EXPECT_EQ(peer_user(pair[0]), std::optional<uid_t>(getuid()));
  EXPECT_TRUE(peer_allowed(peer_user(pair[0]), getuid()));
  close(pair[0]);
  close(pair[1]);
  EXPECT_FALSE(peer_user(-1));
}

TEST(WarmSocket, PackedTextsComeBackWhole) {
  const std::vector<std::string> texts = {"", "a:b", std::string("nul\0inside", 10), "12:34", "line\nbreak"};
  EXPECT_EQ(unpack_texts(pack_texts(texts)), texts);
  EXPECT_EQ(unpack_texts(""), std::vector<std::string>{});
  for (const std::string broken : {"5:abc", "x:1", ":a", "3", "-1:a", "99999999999999:a"})
    EXPECT_FALSE(unpack_texts(broken)) << broken;
}

TEST(WarmSocket, PacketsCarryTheirDescriptors) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
  const int held = memory_file_holding("the request", "test");
  ASSERT_GE(held, 0);
  ASSERT_TRUE(send_packet(pair[0], "run", {held, STDOUT_FILENO}));
  std::string text;
  std::vector<int> fds;
  ASSERT_TRUE(receive_packet(pair[1], text, fds, 1000));
  EXPECT_EQ(text, "run");
  ASSERT_EQ(fds.size(), 2u);
  EXPECT_EQ(read_to_end(fds[0]), "the request");
  for (const int fd : fds) close(fd);
  close(held);
  // The other end gone: no packet, and no wait.
  close(pair[0]);
  EXPECT_FALSE(receive_packet(pair[1], text, fds, -1));
  close(pair[1]);
}

}  // namespace ormelin

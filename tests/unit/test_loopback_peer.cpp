// The owner of a loopback connection's client socket, read from the kernel's socket table.
#include "rules/loopback_peer.h"

#include <gtest/gtest.h>

namespace ormelin {

TEST(LoopbackPeer, FindsTheClientSocketOfTheConnectionAndItsOwner) {
  // A listener on 8480 (0x2120), its accepted end, and two clients of it: one at 41133 (0xA0AD)
  // owned by uid 1000, one at 41134 owned by 0; a socket with the ports the other way round.
  const char* table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:2120 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999        0 1157 1\n"
      "   1: 0100007F:2120 0100007F:A0AD 01 00000000:00000000 00:00000000 00000000   999        0 1158 1\n"
      "   2: 0100007F:A0AD 0100007F:2120 01 00000000:00000000 00:00000000 00000000  1000        0 1159 1\n"
      "   3: 0100007F:A0AE 0100007F:2120 01 00000000:00000000 00:00000000 00000000     0        0 1160 1\n";
  EXPECT_EQ(loopback_client_uid(table, 41133, 8480), std::optional<unsigned long>(1000));
  EXPECT_EQ(loopback_client_uid(table, 41134, 8480), std::optional<unsigned long>(0));
  EXPECT_EQ(loopback_client_uid(table, 8480, 41133), std::optional<unsigned long>(999));
  EXPECT_EQ(loopback_client_uid(table, 41135, 8480), std::nullopt);
  EXPECT_EQ(loopback_client_uid("", 41133, 8480), std::nullopt);
  EXPECT_EQ(loopback_client_uid("header\n   2: 0100007F:A0AD 0100007F:2120 01 x y z\n", 41133, 8480), std::nullopt);
}

}  // namespace ormelin

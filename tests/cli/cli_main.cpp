// The command tests run ormelin-snap and ormelin as a user does, each test process with a
// profile of its own that the commands inherit.
#include "tests/support/test_profile.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const ormelin::testing::TestProfile profile;
  return RUN_ALL_TESTS();
}

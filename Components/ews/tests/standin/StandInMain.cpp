// One EWS stand-in server for every test of the binary.
#include <gtest/gtest.h>

#include "KvEwsStandIn.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Korvane::TKvEwsStandInEnvironment(KV_TEST_DATA));
  return RUN_ALL_TESTS();
}

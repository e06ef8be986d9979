/*
 * Passes as soon as the test binary links, loads and runs.
 */
#include <gtest/gtest.h>
TEST(NetworkLibrary, Loads) { SUCCEED(); }

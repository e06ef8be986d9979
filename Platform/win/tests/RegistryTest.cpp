#include <gtest/gtest.h>
#include "WinRegistry.h"
TEST(Registry, Smoke) {}

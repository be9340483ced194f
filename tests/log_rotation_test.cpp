#include "core/launcher_log.h"
#include "support/scratch_home.h"

#include <gtest/gtest.h>

using namespace testsupport;

TEST(LogGenerationName, SplitsAtTheLastDot) {
    EXPECT_EQ(logGenerationName("hub.log", 1), "hub.1.log");
    EXPECT_EQ(logGenerationName("launcher.log", 12), "launcher.12.log");
    EXPECT_EQ(logGenerationName("hub", 2), "hub.2");
    EXPECT_EQ(logGenerationName("a.b.txt", 3), "a.b.3.txt");
}

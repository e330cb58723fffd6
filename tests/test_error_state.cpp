// The two process-wide error values.
#include <gtest/gtest.h>

#include <thread>

#include "tormeli.h"

// Each test runs in a process of its own, so this sees the values as the library loaded them.
TEST(ErrorState, ValuesAtLoad)
{
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
}

TEST(ErrorState, ReadingStoresNothing)
{
    TORMELI_SystemLastError();
    TORMELI_CardLastError();
    EXPECT_EQ(TORMELI_CardLastError(), TORMELI_Err_Failed);
    EXPECT_EQ(TORMELI_SystemLastError(), 0u);
}

// A test with a simulated machine installed behind the device backend. At the end it checks that
// the library sent only requests the driver accepts and used its handles correctly.
#pragma once

#include <gtest/gtest.h>

#include "machine.h"

class SimTest : public ::testing::Test {
protected:
    void TearDown() override;

    sim::Machine machine;
};

// Words of a request's input, for compact comparisons.
std::vector<DWORD> inputWords(const sim::LoggedRequest& request);

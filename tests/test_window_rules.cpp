// The two rules that pick a configuration record's window.
#include <gtest/gtest.h>

#include "capture/window_rules.h"

namespace {

struct RuleCase {
    DWORD nStandard;
    DWORD nFreq;
    bool byStandard60Hz;
    bool byFrequency60Hz;
};

// Every standard with both field rates (and a field-rate word that is neither 0 nor 1); the rules
// differ for standard 1 at 50 Hz and standards 2 and 3 at 60 Hz.
const RuleCase kCases[] = {
    {0, 0, false, false}, {0, 1, true, true},  {0, 2, false, false},
    {1, 0, true, false},  {1, 1, true, true},  {1, 2, true, false},
    {2, 0, false, false}, {2, 1, false, true}, {2, 2, false, false},
    {3, 0, false, false}, {3, 1, false, true}, {3, 2, false, false},
};

TEST(WindowRules, PickTheWindowByStandardOrByFrequency)
{
    for (const RuleCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << "standard " << c.nStandard << ", nFreq " << c.nFreq);
        TORMELI_Config config = {};
        config.nStandard = c.nStandard;
        config.nFreq = c.nFreq;
        const TORMELI_Config& constConfig = config;
        EXPECT_EQ(&tormeli::windowByStandard(config),
                  c.byStandard60Hz ? &config.wnd60Hz : &config.wnd50Hz);
        EXPECT_EQ(&tormeli::windowByStandard(constConfig),
                  c.byStandard60Hz ? &config.wnd60Hz : &config.wnd50Hz);
        EXPECT_EQ(&tormeli::windowByFrequency(config),
                  c.byFrequency60Hz ? &config.wnd60Hz : &config.wnd50Hz);
        EXPECT_EQ(&tormeli::windowByFrequency(constConfig),
                  c.byFrequency60Hz ? &config.wnd60Hz : &config.wnd50Hz);
    }
}

}  // namespace

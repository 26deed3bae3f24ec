// The test-only fault injector itself: counting, arming, one-shot failures.
#include <gtest/gtest.h>

#include "platform/fault_injection.h"

namespace {

class FaultInjectorTest : public ::testing::Test {
protected:
    void SetUp() override { sdFaultReset(); }
    void TearDown() override { sdFaultReset(); }
};

TEST_F(FaultInjectorTest, FailsExactlyTheNthCallFromNowOn) {
    sdFaultHit(sdFaultRead);
    sdFaultHit(sdFaultRead);
    sdFaultFailNth(sdFaultRead, 2);
    EXPECT_FALSE(sdFaultHit(sdFaultRead));
    EXPECT_TRUE(sdFaultHit(sdFaultRead));
    EXPECT_FALSE(sdFaultHit(sdFaultRead));
    EXPECT_EQ(sdFaultCallCount(sdFaultRead), 5);
    // Other operations are neither counted nor armed by it.
    EXPECT_EQ(sdFaultCallCount(sdFaultWrite), 0);
    EXPECT_FALSE(sdFaultHit(sdFaultWrite));
}

TEST_F(FaultInjectorTest, ShortTransferAppliesToItsCallOnly) {
    sdFaultShortNth(sdFaultWrite, 1, 3);
    EXPECT_FALSE(sdFaultHit(sdFaultWrite));
    EXPECT_EQ(sdFaultLimit(sdFaultWrite, 10), 3);
    EXPECT_FALSE(sdFaultHit(sdFaultWrite));
    EXPECT_EQ(sdFaultLimit(sdFaultWrite, 10), 10);
    // A limit above the request does not enlarge it.
    sdFaultShortNth(sdFaultRead, 1, 50);
    sdFaultHit(sdFaultRead);
    EXPECT_EQ(sdFaultLimit(sdFaultRead, 10), 10);
}

TEST_F(FaultInjectorTest, ResetDisarmsAndRestartsCounts) {
    sdFaultHit(sdFaultSeek);
    sdFaultFailNth(sdFaultSeek, 1);
    sdFaultShortNth(sdFaultRead, 1, 0);
    sdFaultReset();
    EXPECT_EQ(sdFaultCallCount(sdFaultSeek), 0);
    EXPECT_FALSE(sdFaultHit(sdFaultSeek));
    EXPECT_FALSE(sdFaultHit(sdFaultRead));
    EXPECT_EQ(sdFaultLimit(sdFaultRead, 7), 7);
}

TEST_F(FaultInjectorTest, NonPositiveNthDisarms) {
    sdFaultFailNth(sdFaultClose, 1);
    sdFaultFailNth(sdFaultClose, 0);
    EXPECT_FALSE(sdFaultHit(sdFaultClose));
}

} // namespace

/*
 * Tests that chip access with no port I/O space installed throws logic_error, and that SetPortIO
 * hands back the previous space, which TScopedPortIO also restores when it leaves scope.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "eeprom/chip_models.h"
#include "port/portio.h"
#include "support/fake_port.h"

TEST(PortIO, AccessWithoutAnIOSpaceFailsLoudly)
{
    // The previous space is kept and put back at the end so later tests still have it.
    TPortIO *Before = SetPortIO(nullptr);
    TI2C2465 Chip;
    EXPECT_THROW(Chip.SclHigh(), std::logic_error);
    EXPECT_THROW(Chip.SdaIn(), std::logic_error);
    EXPECT_THROW(Chip.ReadByte(0), std::logic_error);
    SetPortIO(Before);
}

TEST(PortIO, SetPortIOReturnsThePreviousSpace)
{
    TFakePort A, B;
    TPortIO *Outer = SetPortIO(&A);
    EXPECT_EQ(SetPortIO(&B), &A);
    EXPECT_EQ(&CurrentPortIO(), &B);
    {
        // Leaving this block puts B back, as the next check shows.
        TScopedPortIO Scope(&A);
        EXPECT_EQ(&CurrentPortIO(), &A);
    }
    EXPECT_EQ(&CurrentPortIO(), &B);
    EXPECT_EQ(SetPortIO(Outer), &B);
}

// The image module's counted start and stop against shutdowns without a
// matching init (ColorTest.cpp covers the ordinary counting). The test
// environment holds one start of the module; the test takes it down to 0 and
// leaves one start held again before it ends.
#include "Core/Diag/Log.h"
#include "Core/Text/String.h"
#include "Image/ImageModule.h"
#include "Image/Srgb.h"
#include "tests/Support/LogLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Overwrites one entry of several colour tables; Restore puts the built
// values back, Rebuilt says whether a start-up has filled them again.
struct TableProbe {
    float srgbToLinear = Image::SrgbToLinearTable[128];
    int32_t redFromCr = Image::YCbCrRedFromCr[200];
    uint16_t halfSrgb = Image::ByteToHalfSrgb[77];

    void Spoil()
    {
        Image::SrgbToLinearTable[128] = -1.0f;
        Image::YCbCrRedFromCr[200] = -12345;
        Image::ByteToHalfSrgb[77] = 0xFFFF;
    }
    bool Rebuilt() const
    {
        return Image::SrgbToLinearTable[128] == srgbToLinear && Image::YCbCrRedFromCr[200] == redFromCr &&
               Image::ByteToHalfSrgb[77] == halfSrgb;
    }
    void Restore()
    {
        Image::SrgbToLinearTable[128] = srgbToLinear;
        Image::YCbCrRedFromCr[200] = redFromCr;
        Image::ByteToHalfSrgb[77] = halfSrgb;
    }
};

// A shutdown without a matching init changes nothing: the next init still
// starts the module and builds the colour tables.
TEST(ImageModule, ShutdownWithoutInitIsIgnored)
{
    LogLines log;
    ImageShutdown();
    ImageShutdown();
    ImageShutdown();
    TableProbe tables;
    tables.Spoil();
    ImageInit();
    EXPECT_EQ(log.Count("shutting down Image"), 1);
    EXPECT_EQ(log.Count("Image initialized"), 1);
    EXPECT_TRUE(tables.Rebuilt());
    tables.Restore();

    // One start is held again: the next shutdown stops the module.
    ImageShutdown();
    EXPECT_EQ(log.Count("shutting down Image"), 2);
    ImageInit();
    EXPECT_EQ(log.Count("Image initialized"), 2);
}

} // namespace

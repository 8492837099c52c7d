// Every Image test runs with the module started, as the programs do.
#include "Image/ImageModule.h"

#include <gtest/gtest.h>

namespace {

class ImageEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ImageInit(); }
    void TearDown() override { ImageShutdown(); }
};

const ::testing::Environment* const s_environment = ::testing::AddGlobalTestEnvironment(new ImageEnvironment);

} // namespace

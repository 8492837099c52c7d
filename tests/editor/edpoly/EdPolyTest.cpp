#include "editor/edpoly/EdPoly.h"

#include <gtest/gtest.h>

TEST(EdPoly, Defaults)
{
    EdPoly poly;
    EXPECT_EQ(poly.groupId, -1);
}

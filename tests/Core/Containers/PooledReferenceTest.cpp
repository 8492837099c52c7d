/*
 * Tests pools shared by records of equal size and alignment, and the helpers that construct and
 * destroy records in them. Pool identity is checked by comparing addresses. Record counts its live
 * instances, so a test can tell construction and destruction apart from the pool's own item count.
 */
#include "Core/Containers/PooledReference.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Small {
    int32_t value;
};

struct Record {
    double a;
    double b;
    int32_t c;
    static int32_t live;
    explicit Record(int32_t v) : a(1), b(2), c(v) { live++; }
    ~Record() { live--; }
};
int32_t Record::live = 0;

struct alignas(16) Wide {
    float v[4];
};

class PooledReferenceTest : public ::testing::Test {
protected:
    void SetUp() override { Pool::InitGlobals(); }
};

TEST_F(PooledReferenceTest, RecordsOfOneSizeShareOneNamedPool)
{
    Pool& a = PooledReferencePool(24, 8);
    EXPECT_EQ(&a, &PooledReferencePool(24, 8));
    // Two doubles and an int32_t take 20 bytes, padded to 24 for alignment 8, so Record lands in
    // the same pool.
    EXPECT_EQ(&a, &PooledReferencePool(sizeof(Record), alignof(Record)));
    EXPECT_STREQ(a.GetName(), "pooled_reference");
    EXPECT_EQ(a.GetItemsPerBlock(), 64);

    // Different sizes and alignments get pools of their own; tiny records
    // share the smallest pool an item can have.
    EXPECT_NE(&a, &PooledReferencePool(56, 8));
    EXPECT_NE(&PooledReferencePool(16, 8), &PooledReferencePool(16, 16));
    EXPECT_EQ(&PooledReferencePool(sizeof(Small), alignof(Small)), &PooledReferencePool(16, 8));
    EXPECT_EQ(PooledReferencePool(16, 16).GetAlignment(), 16u);
    EXPECT_GE(PooledReferencePool(1, 1).GetItemSize(), 16u);
}

TEST_F(PooledReferenceTest, NewAndDeleteConstructDestroyAndReturnTheItem)
{
    Pool& pool = PooledReferencePool(sizeof(Record), alignof(Record));
    // The pool is shared with other users of this size, so only the change in its count is
    // meaningful.
    uint64_t before = pool.GetItemCount();
    Record* r = NewPooledReference<Record>(7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->c, 7);
    EXPECT_EQ(Record::live, 1);
    EXPECT_EQ(pool.GetItemCount(), before + 1);
    EXPECT_EQ(Pool::FindBlock(r)->owner, &pool);
    // The pointer is passed by reference and set to null, which makes the repeated call below
    // harmless.
    DeletePooledReference(r);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(Record::live, 0);
    EXPECT_EQ(pool.GetItemCount(), before);
    DeletePooledReference(r);  // null does nothing

    Wide* w = NewPooledReference<Wide>();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 16, 0u);
    DeletePooledReference(w);
}

}  // namespace

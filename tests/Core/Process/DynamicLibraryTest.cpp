/*
 * Checks DynamicLibrary's loading, symbol lookup and release against the C library and a spare
 * system library. Whether a library is really released is read from the dynamic loader itself,
 * through dlopen with RTLD_NOLOAD, not from the object's own answer.
 */
#include "Core/Process/DynamicLibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

// A system library the test program does not link, so whether it is mapped
// tells whether a DynamicLibrary still holds it.
const char* const kSpareLibraries[] = {"libanl.so.1", "libutil.so.1", "libresolv.so.2", "libBrokenLocale.so.1"};

// Picks a library that is not mapped now and really disappears after dlclose. Some stay mapped
// once loaded and could not show a release; null means that none fits.
const char* FindUnloadedLibrary()
{
    for (const char* name : kSpareLibraries) {
        if (dlopen(name, RTLD_LAZY | RTLD_NOLOAD))
            continue;
        void* probe = dlopen(name, RTLD_LAZY);
        if (!probe)
            continue;
        dlclose(probe);
        if (!dlopen(name, RTLD_LAZY | RTLD_NOLOAD))
            return name;
    }
    return nullptr;
}

bool IsMapped(const char* name)
{
    // RTLD_NOLOAD gives a handle only for a library already mapped, but that handle counts as a
    // reference. It must be closed, or the check itself would keep the library loaded.
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

} // namespace

TEST(DynamicLibrary, LoadsAndFindsSymbols)
{
    RefPtr<DynamicLibrary> library = new DynamicLibrary();
    EXPECT_EQ(library->GetSymbol("strlen"), nullptr);
    ASSERT_TRUE(library->Load(String::StringFromCStr("libc.so.6")));
    auto length = reinterpret_cast<size_t (*)(const char*)>(library->GetSymbol("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(library->GetSymbol("no_such_symbol_here"), nullptr);
    EXPECT_TRUE(library->Unload());
    // Unloading an empty object counts as success.
    EXPECT_TRUE(library->Unload());
    EXPECT_EQ(library->GetSymbol("strlen"), nullptr);
}

TEST(DynamicLibrary, MissingLibraryLeavesTheObjectEmpty)
{
    // A failed load in the constructor leaves a usable empty object, on which Load can be tried
    // again.
    DynamicLibrary library(String::StringFromCStr("/nonexistent/libnothing.so"));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_FALSE(library.Load(String::StringFromCStr("libnothing-at-all.so.9")));
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(library.GetSymbol("strlen"), nullptr);
}

TEST(DynamicLibrary, LoadingASecondLibraryReleasesTheFirst)
{
    const char* spare = FindUnloadedLibrary();
    if (!spare)
        GTEST_SKIP() << "no spare system library to watch";
    {
        DynamicLibrary library(String::StringFromCStr(spare));
        ASSERT_TRUE(library.IsLoaded());
        EXPECT_TRUE(IsMapped(spare));
        ASSERT_TRUE(library.Load(String::StringFromCStr("libc.so.6")));
        EXPECT_FALSE(IsMapped(spare));
        ASSERT_TRUE(library.Load(String::StringFromCStr(spare)));
        EXPECT_TRUE(IsMapped(spare));
    }
    // The block above has ended, so the destructor must have released the library.
    EXPECT_FALSE(IsMapped(spare));
}

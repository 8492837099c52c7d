// The editor's Windows crash report and window icon against our Win32
// stand-in: an exception raised through the installed filter shows one box
// and lets the system continue the search; the icon reaches the window
// procedure as WM_SETICON, small first, then big.
#include "Zembra2/app/Windows/EditorWin32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

struct SentIcon {
    WPARAM which;
    LPARAM icon;
};
std::vector<SentIcon> s_icons;

LRESULT RecordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETICON)
        s_icons.push_back({wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeWindow()
{
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = &RecordingProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = u"EditorWin32Test";
    RegisterClassExW(&windowClass);
    return CreateWindowExW(0, u"EditorWin32Test", u"Zembra 2", 0, 0, 0, 640, 480, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

class EditorWin32Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        Win32WindowStandIn::Reset();
        Win32ReportStandIn::Reset();
        s_icons.clear();
    }
};

TEST_F(EditorWin32Test, CrashShowsOneBoxAndLetsTheSystemContinue)
{
    InstallEditorCrashFilter();
    void* address = reinterpret_cast<void*>(uintptr_t(0x7ff6a0b01234));
    EXPECT_EQ(Win32ReportStandIn::RaiseUnhandled(EXCEPTION_ACCESS_VIOLATION, address), EXCEPTION_CONTINUE_SEARCH);
    const auto& boxes = Win32ReportStandIn::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    char expected[96];
    std::snprintf(expected, sizeof(expected), "exception %08x near code ptr %p", 0xC0000005u, address);
    EXPECT_EQ(boxes[0].text, expected);
    EXPECT_EQ(boxes[0].caption, "Editor crash:");
    EXPECT_EQ(boxes[0].type, 48u);
    EXPECT_EQ(boxes[0].owner, nullptr);

    Win32ReportStandIn::RaiseUnhandled(0x80000003, nullptr);
    EXPECT_EQ(Win32ReportStandIn::MessageBoxes().size(), 2u);
}

TEST_F(EditorWin32Test, IconResourceIsSetSmallThenBig)
{
    HWND window = MakeWindow();
    ASSERT_TRUE(window);
    SetEditorWindowIcon(window);
    LPARAM icon = LPARAM(reinterpret_cast<uintptr_t>(Win32ReportStandIn::IconHandle(102)));
    ASSERT_EQ(s_icons.size(), 2u);
    EXPECT_EQ(s_icons[0].which, ICON_SMALL);
    EXPECT_EQ(s_icons[1].which, ICON_BIG);
    EXPECT_EQ(s_icons[0].icon, icon);
    EXPECT_EQ(s_icons[1].icon, icon);

    // A program without the resource sends a null icon (the system's default).
    s_icons.clear();
    Win32ReportStandIn::SetIconResources({});
    SetEditorWindowIcon(window);
    ASSERT_EQ(s_icons.size(), 2u);
    EXPECT_EQ(s_icons[0].icon, 0);
}

} // namespace

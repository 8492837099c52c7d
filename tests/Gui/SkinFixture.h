// Test helpers of the skin loader: a temporary skin folder with the skin
// text and its PNG images, written through the product's PNG writer from
// bitmaps whose pixels tell where they came from.
#pragma once

#include "Core/IO/File.h"
#include "Core/Text/String.h"
#include "Gui/GuiSkin.h"
#include "Image/Bitmap.h"
#include "Image/PngWrite.h"
#include "tests/Support/LogLines.h"
#include "tests/Support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

inline bool WritePng(const std::string& path, const Image::Bitmap& bitmap)
{
    RefPtr<File> file = new File();
    if (!file->Open(String::StringFromCStr(path.c_str()), kFileWrite | kFileCreate | kFileTruncate, kShareRead))
        return false;
    PngWrite writer(6);
    bool written = writer.Write(file.Get(), bitmap, -1);
    return file->Close() && written;
}

// Pixel (x, y) is opaque with red x, green y and blue tag, so a copied
// pixel names its source position.
inline Image::Bitmap PatternBitmap(int32_t width, int32_t height, uint8_t tag)
{
    Image::Bitmap bitmap(width, height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            bitmap.Row(y)[x] = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | tag;
    return bitmap;
}

inline uint32_t PatternPixel(int32_t x, int32_t y, uint8_t tag)
{
    return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | tag;
}

class SkinFolder {
public:
    std::string Path(const std::string& name) const { return folder.Path(name); }
    String SkinPath() const { return folder.PathString("Skin.txt"); }

    void AddImage(const std::string& name, int32_t width, int32_t height, uint8_t tag)
    {
        ASSERT_TRUE(WritePng(folder.Path(name), PatternBitmap(width, height, tag)));
    }
    void AddFile(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(TempFolder::WriteText(folder.Path(name), bytes));
    }
    // Writes the skin text and loads it into skin.
    bool Load(const std::string& text, GuiSkin& skin)
    {
        EXPECT_TRUE(TempFolder::WriteText(folder.Path("Skin.txt"), text));
        return skin.Load(SkinPath());
    }
    // The suffix of a message found at line and column of the skin file.
    std::string At(int32_t line, int32_t column) const
    {
        return " at line " + std::to_string(line) + " (near column " + std::to_string(column) + ", file " +
               Path("Skin.txt") + ")";
    }

    TempFolder folder;
};

// The log lines without the time stamp the Linux log puts in front.
inline std::vector<std::string> Messages(const LogLines& log)
{
    std::vector<std::string> messages;
    for (const std::string& line : log.lines)
        messages.push_back(line.size() >= 14 && line.compare(12, 2, "  ") == 0 ? line.substr(14) : line);
    return messages;
}

// The pixel word at (x, y) of an atlas page.
inline uint32_t PagePixel(const GuiSkin& skin, int32_t page, int32_t x, int32_t y)
{
    return skin.GetAtlas().GetPage(page).bitmap.Row(y)[x];
}

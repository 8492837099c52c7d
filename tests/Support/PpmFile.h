// Writes a bitmap as a binary PPM (rows top first), the form the numpy
// models of the window tests read.
#pragma once

#include "Image/Bitmap.h"

#include <cstdint>
#include <cstdio>
#include <string>

// False when the file cannot be written.
inline bool WritePpm(const std::string& path, const Image::Bitmap& bitmap)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", bitmap.width, bitmap.height);
    for (int32_t y = 0; y < bitmap.height; y++) {
        const uint32_t* row = bitmap.Row(y);
        for (int32_t x = 0; x < bitmap.width; x++) {
            // Pixel words hold red in the low byte.
            uint8_t rgb[3] = {uint8_t(row[x]), uint8_t(row[x] >> 8), uint8_t(row[x] >> 16)};
            std::fwrite(rgb, 1, 3, file);
        }
    }
    return std::fclose(file) == 0;
}

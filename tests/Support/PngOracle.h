// Oracles of the PNG tests: libpng through Python's ctypes (the decode of
// reference), the files the tests hand it, and the conversions between its
// RGBA bytes and bitmap pixels. libpng errors abort the Python process, so
// a file it rejects shows up as empty output.
#pragma once

#include "Core/Crypto/Sha.h"
#include "Image/Bitmap.h"
#include "tests/Support/OracleProcess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace PngOracle {

// Python source defining decode(path) -> (width, height, RGBA bytes) with
// libpng's own expansion: palette, low depths and tRNS become RGBA and
// 16-bit samples keep their high byte.
inline const char* LibpngDecoder()
{
    return R"PY(
import ctypes
_png = ctypes.CDLL("libpng16.so.16")
_libc = ctypes.CDLL(None)
_P = ctypes.c_void_p
_png.png_get_libpng_ver.restype = ctypes.c_char_p
_png.png_get_libpng_ver.argtypes = [_P]
_png.png_create_read_struct.restype = _P
_png.png_create_read_struct.argtypes = [ctypes.c_char_p, _P, _P, _P]
_png.png_create_info_struct.restype = _P
_png.png_create_info_struct.argtypes = [_P]
_png.png_destroy_read_struct.argtypes = [_P, _P, _P]
_libc.fopen.restype = _P
_libc.fopen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_libc.fclose.argtypes = [_P]
_png.png_init_io.argtypes = [_P, _P]
for _name in ["png_read_info", "png_read_update_info", "png_read_end"]:
    getattr(_png, _name).argtypes = [_P, _P]
for _name in ["png_set_expand", "png_set_strip_16", "png_set_gray_to_rgb", "png_set_interlace_handling"]:
    getattr(_png, _name).argtypes = [_P]
_png.png_set_add_alpha.argtypes = [_P, ctypes.c_uint32, ctypes.c_int]
for _name in ["png_get_image_width", "png_get_image_height"]:
    getattr(_png, _name).restype = ctypes.c_uint32
    getattr(_png, _name).argtypes = [_P, _P]
_png.png_get_rowbytes.restype = ctypes.c_size_t
_png.png_get_rowbytes.argtypes = [_P, _P]
_png.png_read_image.argtypes = [_P, _P]

def decode(path):
    p = _png.png_create_read_struct(_png.png_get_libpng_ver(None), None, None, None)
    info = _png.png_create_info_struct(p)
    f = _libc.fopen(path.encode(), b"rb")
    _png.png_init_io(p, f)
    _png.png_read_info(p, info)
    _png.png_set_expand(p)
    _png.png_set_strip_16(p)
    _png.png_set_gray_to_rgb(p)
    _png.png_set_add_alpha(p, 0xFF, 1)
    _png.png_set_interlace_handling(p)
    _png.png_read_update_info(p, info)
    w = _png.png_get_image_width(p, info)
    h = _png.png_get_image_height(p, info)
    rb = _png.png_get_rowbytes(p, info)
    buf = ctypes.create_string_buffer(max(1, rb * h))
    rows = (ctypes.c_void_p * max(1, h))(*[ctypes.addressof(buf) + rb * y for y in range(h)])
    _png.png_read_image(p, rows)
    _png.png_read_end(p, None)
    pp = _P(p)
    pi = _P(info)
    _png.png_destroy_read_struct(ctypes.byref(pp), ctypes.byref(pi), None)
    _libc.fclose(f)
    return w, h, buf.raw[:rb * h]
)PY";
}

// Runs a script that may call decode(); its standard output comes back.
inline std::string RunWithLibpng(const std::string& name, const std::string& body, const std::string& arguments = "")
{
    return OracleProcess::RunPython(name, std::string(LibpngDecoder()) + body, arguments);
}

// RGBA bytes (R, G, B, A per pixel) as 0xAARRGGBB words.
inline std::vector<uint32_t> RgbaToPixels(const unsigned char* rgba, size_t pixelCount)
{
    std::vector<uint32_t> pixels(pixelCount);
    for (size_t i = 0; i < pixelCount; i++) {
        const unsigned char* p = rgba + 4 * i;
        pixels[i] = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
    return pixels;
}

inline std::vector<uint32_t> BitmapPixels(const Image::Bitmap& bitmap)
{
    std::vector<uint32_t> pixels;
    for (int32_t y = 0; y < bitmap.height; y++)
        pixels.insert(pixels.end(), bitmap.Row(y), bitmap.Row(y) + bitmap.width);
    return pixels;
}

// The first differing pixel as text, or empty when both are equal.
inline std::string FirstDifference(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                                   int32_t width)
{
    if (ours.size() != theirs.size())
        return "pixel counts " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size());
    for (size_t i = 0; i < ours.size(); i++) {
        if (ours[i] != theirs[i]) {
            char text[96];
            std::snprintf(text, sizeof text, "pixel (%d, %d): %08x, expected %08x", int(i % size_t(width)),
                          int(i / size_t(width)), ours[i], theirs[i]);
            return text;
        }
    }
    return {};
}

inline std::string Sha1Hex(const std::vector<uint8_t>& data)
{
    Sha1 sha;
    sha.Init();
    sha.Update(data.data(), int32_t(data.size()));
    sha.Finish();
    char text[Sha1::kHexSize];
    sha.ToHex(text);
    return text;
}

// The bitmap as R, G, B, A bytes, the layout of libpng's output.
inline std::vector<uint8_t> RgbaBytes(const Image::Bitmap& bitmap)
{
    std::vector<uint8_t> out;
    for (uint32_t pixel : BitmapPixels(bitmap))
        out.insert(out.end(), {uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel), uint8_t(pixel >> 24)});
    return out;
}

} // namespace PngOracle

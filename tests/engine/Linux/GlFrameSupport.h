// Helpers of the engine's GL picture tests: the engine classes brought up,
// a frame begun on the back buffer, the frame read back as text for a numpy model, and the model's
// coverage of convex polygons at pixel centres.
#pragma once

#include "Geom/GeomModule.h"
#include "Image/Bitmap.h"
#include "Image/ImageModule.h"
#include "Render/CommandBuffer.h"
#include "Render/RenderDevice.h"
#include "engine/scripthost/EngineServices.h"
#include "tests/Support/OracleProcess.h"

#include <ostream>
#include <string>
#include <vector>

// The engine classes and the reflected types they use, brought up for one
// test and taken down again in the reverse order.
inline void StartEngineClasses()
{
    GeomInit();
    ImageInit();
    RegisterNativeClasses();
}

inline void StopEngineClasses()
{
    UnregisterNativeClasses();
    ImageShutdown();
    GeomShutdown();
}

// Binds the command buffer to the device and begins a frame on the back
// buffer of the size, cleared with the flags (kClearColor, kClearDepth).
inline void BeginClearedFrame(CommandBuffer& commands, RenderDevice* device, int32_t width, int32_t height,
                              uint32_t clearColour, int32_t clearFlags)
{
    commands.SetDevice(device, false);
    commands.BeginFrame(false);
    commands.SetRenderTarget(nullptr);
    commands.SetViewport(Image::Rect{ 0, 0, width, height });
    commands.SetClearColor(clearColour);
    commands.Clear(clearFlags);
}

// The device's frame as raw 0xAARRGGBB words, rows from the top of the
// picture, written to the file; false when it cannot be read or written.
inline bool WriteFrameWords(RenderDevice* device, int32_t width, int32_t height, const std::string& path)
{
    Image::Bitmap frame;
    if (!device->ReadFrameBufferPixels(0, 0, width, height, frame))
        return false;
    std::vector<uint32_t> words;
    for (int32_t y = 0; y < height; y++)
        words.insert(words.end(), frame.Row(y), frame.Row(y) + width);
    return OracleProcess::WriteFile(path, words.data(), words.size() * 4);
}

// One "R G B" line per pixel, rows from the top of the picture.
inline void AppendFramePixels(std::ostream& out, const Image::Bitmap& frame, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++) {
            uint32_t pixel = frame.Row(y)[x];
            out << (pixel >> 16 & 255) << " " << (pixel >> 8 & 255) << " " << (pixel & 255) << "\n";
        }
}

// Python (numpy as np): coverage(corners, cx, cy) for a convex polygon of
// either winding gives the pixel centres (cx, cy) inside it and those that
// lie within half a pixel of one of its edges (which a rasteriser may take
// either way); None for a polygon of fewer than three proper edges.
inline const char* ConvexCoveragePython()
{
    return "def coverage(corners, cx, cy):\n"
           "    d = []\n"
           "    for i in range(len(corners)):\n"
           "        p, e = corners[i], corners[(i + 1) % len(corners)] - corners[i]\n"
           "        n = np.hypot(*e)\n"
           "        if n > 0:\n"
           "            d.append(((cx - p[0]) * e[1] - (cy - p[1]) * e[0]) / n)\n"
           "    if len(d) < 3:\n"
           "        return None\n"
           "    d = np.array(d)\n"
           "    if np.sum(d.mean(axis=(1, 2))) < 0:\n"
           "        d = -d\n"
           "    inside = np.all(d > 0, axis=0)\n"
           "    near = np.all(d > -0.5, axis=0) & np.any(np.abs(d) < 0.5, axis=0)\n"
           "    return inside, near\n";
}

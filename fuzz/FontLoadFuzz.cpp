// libFuzzer entry of the ".fnt" reader. An input whose first byte is odd is
// the decompressed body, packed into a zlib stream here so that mutations
// reach the fields; otherwise the rest of the input is the file itself.
#include "Core/Compress/CompressedStream.h"
#include "Core/Compress/Deflate.h"
#include "Core/Core.h"
#include "Core/IO/MemoryStream.h"
#include "Image/Font.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Core::Init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    RefPtr<MemoryStream> file = new MemoryStream();
    if (data[0] & 1) {
        RefPtr<DeflateStream> deflater = new DeflateStream(file.Get(), Deflate::kFormatZlib, 1);
        int32_t written = 0;
        if (!deflater->Write(data + 1, int32_t(size - 1), written) || !deflater->Close())
            return 0;
    } else {
        int32_t written = 0;
        if (!file->Write(data + 1, int32_t(size - 1), written))
            return 0;
    }
    file->Rewind();
    RefPtr<Image::Font> font = new Image::Font();
    if (!font->Load(file.Get()))
        return 0;
    // What loads must save and load again.
    RefPtr<MemoryStream> saved = new MemoryStream();
    if (!font->Save(saved.Get(), 1))
        __builtin_trap();
    saved->Rewind();
    RefPtr<Image::Font> again = new Image::Font();
    if (!again->Load(saved.Get()) || again->GetPageCount() != font->GetPageCount())
        __builtin_trap();
    return 0;
}

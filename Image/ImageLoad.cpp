// Image::Bitmap::Load and LoadFromStream: one entry for every image file the
// system reads, the reader chosen by the file name's extension. The engine's
// texture and skin loaders and the editor's imports go through it.
#include "Image/Bitmap.h"

#include "Core/IO/BufferedStream.h"
#include "Core/Text/String.h"
#include "Core/Vfs/Vfs.h"
#include "Image/PngRead.h"
#include "Image/TexImage.h"
#include "Image/TgaRead.h"
#include "Image/XimRead.h"

namespace Image {

bool Bitmap::LoadFromStream(Stream* stream, const String& name)
{
    String lower = name;
    lower.ToLower();
    if (lower.EndsWithCStr(".png"))
        return PngRead::Read(stream, *this);
    if (lower.EndsWithCStr(".tga"))
        return TgaRead::Read(stream, *this);
    if (lower.EndsWithCStr(".xim")) {
        XimRead reader;
        return reader.Read(stream, *this, 0);
    }
    if (lower.EndsWithCStr(".tex")) {
        TexImage texture;
        return texture.ReadToBitmap(stream, *this);
    }
    return false;
}

bool Bitmap::Load(const String& path)
{
    RefPtr<VfsFile> file = new VfsFile();
    if (!file->Open(path, kFileRead, kShareAll))
        return false;
    RefPtr<BufferedStream> buffered = new BufferedStream(file.Get(), BufferedStream::kDefaultBufferSize);
    bool loaded = LoadFromStream(buffered.Get(), path);
    buffered->Close();
    file->Close();
    return loaded;
}

} // namespace Image

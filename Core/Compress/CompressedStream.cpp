// The inflate stream, the filter stream and the traditional ZIP cipher.
// The deflate stream is in DeflateStream.cpp.
#include "Core/Compress/CompressedStream.h"

#include "Core/Compress/Checksum.h"
#include "Core/Compress/Inflate.h"

// ZipKeys: the cipher of APPNOTE's "traditional PKWARE encryption".

ZipKeys::ZipKeys()
{
    // The format fixes these start values. Update then changes all three words for each byte, so
    // the state depends on every byte fed so far and on their order.
    keys[0] = 0x12345678;
    keys[1] = 0x23456789;
    keys[2] = 0x34567890;
}

static uint32_t Crc32Step(uint32_t crc, uint8_t byte) { return g_crc32Table[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

void ZipKeys::Update(uint8_t plain)
{
    // Each key is stepped from the one just updated, so these lines cannot be reordered. The sums
    // and products are meant to wrap at 32 bits.
    keys[0] = Crc32Step(keys[0], plain);
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = Crc32Step(keys[2], uint8_t(keys[1] >> 24));
}

uint8_t ZipKeys::StreamByte() const
{
    // Only the low 16 bits matter, and setting bit 1 keeps t above zero. For a low half of 0x1234,
    // t is 0x1236, the product with 0x1237 is 21738906, and its second byte, 0xB5, is the result.
    // The keys do not move here; only Update advances them.
    uint32_t t = (keys[2] | 2) & 0xFFFF;
    return uint8_t((t * (t ^ 1)) >> 8);
}

void ZipDecrypt(ZipKeys* keys, uint8_t* bytes, int32_t count)
{
    // The keys advance on the decrypted byte, not the encrypted one. Every byte must therefore
    // pass through once and in order, though the data may be split over several calls.
    for (int32_t i = 0; i < count; i++) {
        uint8_t plain = uint8_t(bytes[i] ^ keys->StreamByte());
        bytes[i] = plain;
        keys->Update(plain);
    }
}

// FilterStream

bool FilterStream::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!inner || !inner->Read(buffer, size, bytesRead))
        return false;
    // Only the bytes that arrived are filtered; running the cipher over the unused rest of the
    // buffer would advance its keys too far.
    if (bytesRead > 0)
        filter(static_cast<uint8_t*>(buffer), bytesRead);
    return true;
}

bool FilterStream::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    return inner && inner->Write(buffer, size, bytesWritten);
}

int32_t FilterStream::GetFlags() { return inner ? inner->GetFlags() : 0; }

bool FilterStream::Seek(int64_t offset, int32_t whence) { return inner && inner->Seek(offset, whence); }

int64_t FilterStream::Tell() { return inner ? inner->Tell() : -1; }

bool FilterStream::Flush() { return !inner || inner->Flush(); }

bool FilterStream::AtEnd() { return !inner || inner->AtEnd(); }

// InflateStream

DEFINE_POOLED_CLASS(InflateStream, "InflateStream", 16)

InflateStream::InflateStream(int32_t format)
    : decoder(new Inflate()), decryption(new FilterStream()), currentKeys(new ZipKeys()),
      initialKeys(new ZipKeys())
{
    decoder->SetFormat(format);
}

InflateStream::InflateStream(Stream* source, int32_t format, bool ownSource) : InflateStream(format)
{
    // Without ownership nothing here keeps the source alive, so the caller must do so while the
    // decoder reads from it.
    if (ownSource)
        ownedSource = source;
    decoder->SetInput(source, true);
}

InflateStream::~InflateStream()
{
    // The filter and the decoder let go of the source before ownedSource does, since either may
    // still refer to it.
    decryption->Close();
    decoder->Close();
    decoder->Detach();
    delete decoder;
    ownedSource = nullptr;
}

bool InflateStream::SetSource(Stream* source, const uint32_t* keys, bool ownSource)
{
    // The new source is referenced before the old one goes, in case they are
    // the same stream.
    RefPtr<Stream> keep = source;
    ownedSource = ownSource ? source : nullptr;
    if (keys) {
        // The current keys advance with each byte read, while the initial ones stay as given so
        // that Rewind can restore them.
        currentKeys->Set(keys);
        initialKeys->Set(keys);
        decryption->inner = source;
        decryption->filter.Bind(currentKeys.Get(), &ZipDecrypt);
        decoder->SetInput(decryption.Get(), true);
    } else {
        decryption->inner = nullptr;
        decryption->filter.Reset();
        decoder->SetInput(source, true);
    }
    return decoder->source != nullptr;
}

bool InflateStream::CheckDeclaredSize()
{
    // The CRC-32 checks the bytes; a damaged size field in an archive is
    // caught here, for the sizes that are given (below 4 GiB).
    if (decoder->IsFinished() && decoder->knownSize > 0 && decoder->format != Inflate::kFormatStored &&
        decoder->outputCount != uint32_t(decoder->knownSize))
        return false;
    return true;
}

bool InflateStream::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    // One byte beyond the limit is enough to see the data runs past it.
    if (outputLimit >= 0 && size > 0 && int64_t(size) > outputLimit - produced + 1)
        size = int32_t(outputLimit - produced + 1);
    if (!decoder->Read(buffer, size, bytesRead))
        return false;
    produced += bytesRead;
    if (outputLimit >= 0 && produced > outputLimit) {
        bytesRead = 0;
        return false;
    }
    return CheckDeclaredSize();
}

bool InflateStream::Close()
{
    decryption->Close();
    decoder->Close();
    decoder->Detach();
    ownedSource = nullptr;
    return true;
}

bool InflateStream::Rewind()
{
    // The keys are copied into the existing object because the filter is bound to it; decrypting
    // from the first byte again needs the starting state.
    currentKeys->Set(initialKeys->keys);
    ungetStack.Resize(0);
    produced = 0;
    return decoder->Restart();
}

int64_t InflateStream::GetSize() { return decoder->knownSize != 0 ? decoder->knownSize : -1; }

bool InflateStream::AtEnd() { return decoder->IsFinished(); }

int32_t InflateStream::GetByte()
{
    // Pushed-back bytes come out last in, first out, and do not raise produced, so they use up
    // none of the output limit.
    if (ungetStack.Count() > 0) {
        int32_t value = ungetStack.Last();
        ungetStack.Resize(ungetStack.Count() - 1);
        byteCount++;
        return value;
    }
    if (outputLimit >= 0 && produced >= outputLimit)
        return -1;
    int32_t value = decoder->ReadByte();
    // A size mismatch shows only once the decoder has finished, so the byte that completes the
    // data is withheld and -1 returned instead.
    if (value >= 0 && !CheckDeclaredSize())
        value = -1;
    if (value >= 0) {
        byteCount++;
        produced++;
    }
    return value;
}

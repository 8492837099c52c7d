/*
 * Calls go straight through to the attached stream, and the bytes that pass feed one CRC. Reads
 * and writes share that value, so it covers them in call order, whatever seeks lie between. With
 * nothing attached, transfers fail, while Flush and Close succeed.
 */
#include "Core/Compress/Crc32Stream.h"

#include "Core/Compress/Checksum.h"

Crc32Stream::~Crc32Stream()
{
    if (inner)
        inner->Flush();
}

bool Crc32Stream::Attach(Stream* stream)
{
    // A failed flush returns before anything changes: the old stream stays attached with its CRC.
    if (inner && !inner->Flush())
        return false;
    inner = stream;
    flags = stream ? stream->GetFlags() : 0;
    crc = 0;
    return true;
}

bool Crc32Stream::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!inner || !inner->Read(buffer, size, bytesRead))
        return false;
    crc = Crc32Update(buffer, size_t(bytesRead), crc);
    return true;
}

bool Crc32Stream::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (!inner)
        return false;
    if (size > 0)
        crc = Crc32Update(buffer, size_t(size), crc);
    return inner->Write(buffer, size, bytesWritten);
}

bool Crc32Stream::Close()
{
    bool ok = !inner || inner->Flush();
    inner = nullptr;
    return ok;
}

bool Crc32Stream::Seek(int64_t offset, int32_t whence) { return inner && inner->Seek(offset, whence); }

int64_t Crc32Stream::Tell() { return inner ? inner->Tell() : -1; }

bool Crc32Stream::Flush() { return !inner || inner->Flush(); }

bool Crc32Stream::Truncate() { return inner && inner->Flush() && inner->Truncate(); }

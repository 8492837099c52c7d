#include "Core/IO/BufferedStream.h"

#include <cstring>

DEFINE_POOLED_CLASS(BufferedStream, "BufferedStream", 16)

BufferedStream::BufferedStream()
    : position(-1), innerFlags(0), inner(nullptr), bufferSize(kDefaultBufferSize), readCursor(0), readFill(0),
      writeFill(0), writeCapacity(0)
{
}

BufferedStream::BufferedStream(Stream* stream, int32_t size) : BufferedStream()
{
    bufferSize = size;
    Attach(stream);
}

BufferedStream::~BufferedStream()
{
    Flush();
}

void BufferedStream::Attach(Stream* stream)
{
    inner = stream;
    innerFlags = stream ? stream->GetFlags() : 0;
    position = (innerFlags & kStreamSeekable) ? stream->Tell() : -1;
    DropReadAhead();
    writeFill = 0;
    bool buffered = bufferSize > 0;
    readBuffer.Resize(buffered && (innerFlags & kStreamReadable) ? bufferSize : 0);
    writeBuffer.Resize(buffered && (innerFlags & kStreamWritable) ? bufferSize : 0);
    writeCapacity = writeBuffer.Count();
}

bool BufferedStream::SetStream(Stream* stream)
{
    if (!Flush())
        return false;
    Attach(stream);
    return true;
}

bool BufferedStream::Flush()
{
    if (writeFill == 0)
        return true;
    if (!inner)
        return false;
    int32_t written = 0;
    if (!inner->Write(writeBuffer.Data(), writeFill, written) || written != writeFill)
        return false;
    writeFill = 0;
    return true;
}

bool BufferedStream::Read(void* buffer, int32_t size, int32_t& bytesRead)
{
    bytesRead = 0;
    if (!inner || size < 0 || !Flush())
        return false;
    if (readBuffer.Count() == 0) {
        if (!inner->Read(buffer, size, bytesRead))
            return false;
        position += bytesRead;
        return true;
    }
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int32_t delivered = 0;
    bool ok = true;
    while (delivered < size) {
        int32_t ahead = readFill - readCursor;
        if (ahead > 0) {
            int32_t n = ahead < size - delivered ? ahead : size - delivered;
            std::memcpy(out + delivered, readBuffer.Data() + readCursor, size_t(n));
            readCursor += n;
            delivered += n;
            continue;
        }
        DropReadAhead();
        int32_t got = 0;
        if (!inner->Read(readBuffer.Data(), bufferSize, got)) {
            ok = false;
            break;
        }
        if (got <= 0)
            break;
        readFill = got;
    }
    position += delivered;
    bytesRead = delivered;
    return ok;
}

int32_t BufferedStream::GetByte()
{
    if (ungetStack.Count() > 0 || readCursor >= readFill || writeFill > 0)
        return Stream::GetByte();
    byteCount++;
    position++;
    return readBuffer[readCursor++];
}

bool BufferedStream::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    bytesWritten = 0;
    if (!inner || size < 0)
        return false;
    // The inner stream stands after the read-ahead; the write belongs at the
    // logical position.
    int32_t ahead = readFill - readCursor;
    if (ahead > 0 && !inner->Seek(-int64_t(ahead), kSeekCurrent))
        return false;
    DropReadAhead();
    if (writeCapacity == 0) {
        if (!inner->Write(buffer, size, bytesWritten))
            return false;
        position += bytesWritten;
        return true;
    }
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    bool ok = true;
    while (bytesWritten < size) {
        int32_t space = writeCapacity - writeFill;
        if (space == 0) {
            if (!Flush()) {
                ok = false;
                break;
            }
            continue;
        }
        int32_t n = space < size - bytesWritten ? space : size - bytesWritten;
        std::memcpy(writeBuffer.Data() + writeFill, in + bytesWritten, size_t(n));
        writeFill += n;
        bytesWritten += n;
    }
    position += bytesWritten;
    return ok;
}

bool BufferedStream::Close()
{
    if (!Flush())
        return false;
    DropReadAhead();
    inner = nullptr;
    return true;
}

int32_t BufferedStream::GetFlags()
{
    return inner ? innerFlags | kStreamBuffered : 0;
}

bool BufferedStream::Rewind()
{
    if (!inner || !Flush())
        return false;
    DropReadAhead();
    if (!inner->Rewind())
        return false;
    position = 0;
    return true;
}

bool BufferedStream::SeekEnd()
{
    if (!inner || !Flush())
        return false;
    DropReadAhead();
    if (!inner->SeekEnd())
        return false;
    position = inner->Tell();
    return true;
}

bool BufferedStream::Seek(int64_t offset, int32_t whence)
{
    if (!inner)
        return false;
    if (writeFill == 0 && position >= 0) {
        int64_t target = offset;
        bool known = true;
        if (whence == kSeekCurrent) {
            target = position + offset;
        } else if (whence == kSeekEnd) {
            int64_t size = inner->GetSize();
            known = size >= 0;
            target = size + offset;
        }
        int64_t ahead = readFill - readCursor;
        if (known && target >= position && target - position <= ahead) {
            readCursor += int32_t(target - position);
            position = target;
            return true;
        }
    }
    if (!Flush())
        return false;
    DropReadAhead();
    if (position >= 0 && !inner->Seek(position, kSeekSet))
        return false;
    if (!inner->Seek(offset, whence))
        return false;
    position = inner->Tell();
    return true;
}

int64_t BufferedStream::Tell()
{
    return (innerFlags & kStreamSeekable) ? position : -1;
}

int64_t BufferedStream::GetSize()
{
    return inner ? inner->GetSize() : -1;
}

bool BufferedStream::Truncate()
{
    if (!inner || !Flush())
        return false;
    if (innerFlags & kStreamSeekable) {
        if (!inner->Seek(position, kSeekSet))
            return false;
        DropReadAhead();
    }
    return inner->Truncate();
}

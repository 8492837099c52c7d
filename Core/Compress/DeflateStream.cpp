// The deflate stream: a Deflate in push mode behind the Stream interface.
#include "Core/Compress/CompressedStream.h"

#include "Core/Compress/Deflate.h"

DeflateStream::DeflateStream(Stream* output, int32_t format, int32_t level) : encoder(new Deflate())
{
    encoder->SetOutput(output);
    encoder->SetFormat(format);
    encoder->SetLevel(level);
}

DeflateStream::~DeflateStream()
{
    encoder->FinishIfNeeded();
    delete encoder;
}

bool DeflateStream::Write(const void* buffer, int32_t size, int32_t& bytesWritten)
{
    return encoder->Write(buffer, size, bytesWritten);
}

bool DeflateStream::Close() { return encoder->FinishIfNeeded(); }

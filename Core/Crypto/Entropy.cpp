/*
 * Turns gathered process and heap state into a 64-byte seed digest. ComputeEntropyDigest has the
 * record written to a memory stream, rewinds it, runs it through a SHA-512 stream and takes the
 * finished result, then wipes the record and the hash state left behind.
 */
#include "Core/Crypto/Entropy.h"

#include "Core/Containers/HashBytes.h"
#include "Core/Crypto/HashStream.h"
#include "Core/Crypto/Sha.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Time/DateTime.h"

uint32_t FingerprintSegments(const Heap::Segment* segments, int32_t count)
{
    uint32_t fingerprint = 0xFFFFFFFF;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t rotated = (fingerprint << 23) | (fingerprint >> 9);
        fingerprint = (rotated * 7) ^ HashBytes(segments[i].start, size_t(segments[i].size));
    }
    return fingerprint;
}

bool GatherEntropy(Stream* stream)
{
    // The sizes follow the record's layout and must add up to kEntropyRecordSize: 4 + 4 + 8 + 8 +
    // 8 + 4 = 36.
    static const int32_t kFieldSizes[] = {4, 4, 8, 8, 8, 4};
    uint8_t record[kEntropyRecordSize];
    GatherEntropy(record);
    const uint8_t* field = record;
    bool complete = true;
    for (int32_t size : kFieldSizes) {
        int32_t written = 0;
        if (!stream || !stream->Write(field, size, written) || written != size) {
            complete = false;
            break;
        }
        field += size;
    }
    WipeBytes(record, sizeof record);
    return complete;
}

void ComputeEntropyDigest(uint8_t* digest)
{
    RefPtr<MemoryStream> record = new MemoryStream();
    GatherEntropy(record.Get());
    // The copy has to start at the first field, not where writing ended.
    record->Rewind();
    RefPtr<Sha512Stream> sha = new Sha512Stream();
    sha->CopyFrom(record.Get(), -1);
    Sha512 finished = sha->GetDigest();
    finished.GetDigest(digest);
    // GetDigest returned a separate copy, so the copy, the stream's own state and its partial
    // block are each wiped.
    WipeBytes(&finished, sizeof finished);
    WipeBytes(&sha->digest, sizeof sha->digest);
    WipeBytes(sha->block, sizeof sha->block);
    if (record->DataSize() > 0)
        WipeBytes(record->GetBuffer().Data(), size_t(record->DataSize()));
}

void WipeBytes(void* bytes, size_t size)
{
    // Volatile writes must be carried out even if the buffer is never read again.
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

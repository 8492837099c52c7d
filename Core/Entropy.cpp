#include "Core/Entropy.h"

#include "Core/DateTime.h"
#include "Core/HashBytes.h"
#include "Core/HashStream.h"
#include "Core/MemoryStream.h"
#include "Core/Sha.h"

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
    record->Rewind();
    RefPtr<Sha512Stream> sha = new Sha512Stream();
    sha->CopyFrom(record.Get(), -1);
    Sha512 finished = sha->GetDigest();
    finished.GetDigest(digest);
    WipeBytes(&finished, sizeof finished);
    WipeBytes(&sha->digest, sizeof sha->digest);
    WipeBytes(sha->block, sizeof sha->block);
    if (record->DataSize() > 0)
        WipeBytes(record->GetBuffer().Data(), size_t(record->DataSize()));
}

void WipeBytes(void* bytes, size_t size)
{
    volatile uint8_t* p = static_cast<volatile uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i)
        p[i] = 0;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
static int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2;
    const int64_t era = year / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

uint64_t UnixSecondsOf(const DateTime& utc)
{
    if (utc.year < 1970)
        return 0;
    int64_t days = DaysFromCivil(utc.year, utc.month, utc.day);
    return uint64_t(days * 86400 + utc.hour * 3600 + utc.minute * 60 + utc.second);
}

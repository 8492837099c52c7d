// The byte run-length code of the compiled map's visibility sets. A set's
// words are laid out as bytes, low byte of each word first; a byte 1..254
// stands for itself, a byte 0 or 255 is followed by a count byte C and
// stands for C + 1 copies of it (longer runs repeat the pair). Leaf, vis
// portal and zone sets are stored this way one after another in the
// compiled map's shared blob.
#pragma once

#include "Core/Containers/Array.h"
#include "Core/Containers/BitArray.h"

#include <cstdint>

// Packs the set into packed (emptied first) and decodes the result again:
// a mismatch is logged as "Unpack_error!" and false comes back; the packed
// bytes are the code's either way.
bool PackVisSet(const BitArray& set, Array<uint8_t>& packed);

// Decodes packed bytes into out (emptied first); false when a run value
// lacks its count byte.
bool UnpackVisSet(const uint8_t* packed, int32_t length, Array<uint8_t>& out);

// The index of a sector archive: see sector_index.h.
#include "sector_index.h"

#include <algorithm>

#include "messages.h"

// Translates between index entries, sector numbers and byte offsets, and keeps no state of its
// own. Entries are taken apart and put together as two separate bytes, low byte first, so the
// result does not depend on the machine's byte order. nextNamedStart searches the entries for the
// start that bounds a record's extent, and entryCanName tells a writer beforehand whether a sector
// number would survive being stored in an entry.
SectorIndex sectorIndexOf(const std::uint8_t *bytes, std::size_t size) {
  SectorIndex index{};
  std::copy_n(bytes, std::min(size, static_cast<std::size_t>(kIndexBytes)), index.bytes);
  return index;
}

long entrySector(const SectorIndex &index, int k) {
  return index.bytes[2 * k] + 256L * index.bytes[2 * k + 1];
}

bool isEntrySet(const SectorIndex &index, int k) { return entrySector(index, k) != 0; }

static bool isTerminatorPair(long low, long high) {
  return (low == kTerminatorByteA && high == kTerminatorByteA) ||
         (low == kTerminatorByteB && high == kTerminatorByteB);
}

bool isTerminatorEntry(const SectorIndex &index, int k) {
  return isTerminatorPair(index.bytes[2 * k], index.bytes[2 * k + 1]);
}

void setEntrySector(SectorIndex &index, int k, long sector) {
  index.bytes[2 * k] = static_cast<std::uint8_t>(sector & 0xFF);
  index.bytes[2 * k + 1] = static_cast<std::uint8_t>((sector >> 8) & 0xFF);
}

long long sectorStart(long sector) { return (static_cast<long long>(sector) - 1) * kSectorSize; }

long sectorAtOffset(long long offset) { return static_cast<long>(offset / kSectorSize + 1); }

long long sectorCeiling(long long offset) {
  return (offset + kSectorSize - 1) / kSectorSize * kSectorSize;
}

long long nextNamedStart(const SectorIndex &index, long sector, bool terminators, long long end) {
  long long start = sectorStart(sector);
  for (int k = 0; k < kIndexEntries; k++) {
    if (terminators ? isTerminatorEntry(index, k) : !isEntrySet(index, k)) continue;
    long long named = sectorStart(entrySector(index, k));
    // Once set, the end only moves down, so entries may stand in any order, and entries that name
    // the same sector do not end it. For sector 2 with entries 2, 9 and 5, end goes from -1 to
    // 2048 and then to 1024.
    if (named > start && (end < 0 || named < end)) end = named;
  }
  return end;
}

bool entryCanName(long long sector, bool terminators, char *why, std::size_t size) {
  if (sector > kMaxSectorNumber)
    return setFault(why, size, "past the last sector %ld an index can name", kMaxSectorNumber);
  long long low = sector & 0xFF, high = sector >> 8;
  if (terminators && isTerminatorPair(low, high))
    return setFault(why, size,
                    "whose entry reads %02llX %02llX: a terminator that would end the walk there",
                    low, high);
  return true;
}

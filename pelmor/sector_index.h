// The index of a sector archive (sector_index.cpp), which source and target
// archives share, and the sector arithmetic around it.
//
// An archive is a file of 256-byte sectors numbered from 1; sector n starts
// at byte (n - 1) * 256.  Sector 1 is the index:
//
//   offset  size  field
//   2k      1     entry k, low byte of the record's first sector (k 0..127)
//   2k+1    1     entry k, high byte
//
// Entries are 16 bits, so no entry names a sector past 65535.  In a source
// archive an entry 00 00 or 40 40 is a terminator; in a target archive an
// entry 00 00 is a position that holds no picture.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSectorSize = 256;
constexpr int kIndexEntries = 128;
constexpr int kIndexBytes = 2 * kIndexEntries;  // == kSectorSize
constexpr int kFirstRecordSector = 2;           // sector 1 holds the index
constexpr long kMaxSectorNumber = 65535;        // entries are 16 bits
constexpr int kTerminatorByteA = 0x00;          // an entry 00 00 or 40 40 ends the
constexpr int kTerminatorByteB = 0x40;          // list of records

// An index as it lies in sector 1: entry k is bytes 2k (low) and 2k + 1
// (high).
struct SectorIndex {
  std::uint8_t bytes[kIndexBytes];
};

// The index at the front of an archive in memory; bytes past its end read
// as 00.
SectorIndex sectorIndexOf(const std::uint8_t *bytes, std::size_t size);
// The sector entry k names.
long entrySector(const SectorIndex &index, int k);
// Entry k is not 00 00.
bool isEntrySet(const SectorIndex &index, int k);
// Entry k is 00 00 or 40 40, which end a source archive's list of records.
bool isTerminatorEntry(const SectorIndex &index, int k);
// Keeps the low 16 bits of the sector number, as an entry holds them.
void setEntrySector(SectorIndex &index, int k, long sector);

// Byte offset of sector n, (n - 1) * 256.
long long sectorStart(long sector);
// The sector that holds byte `offset`: offset / 256 + 1.
long sectorAtOffset(long long offset);
// The first sector boundary at or after `offset`.
long long sectorCeiling(long long offset);

// The start of the first sector past the start of `sector` that an entry
// names, entries 00 00 left out and, where `terminators`, 40 40 too; `end`
// when none comes before it (-1: no end, and -1 when none follows).  Each
// archive kind states its records' extents with it.
long long nextNamedStart(const SectorIndex &index, long sector, bool terminators, long long end);

// Whether an entry can name `sector`: at most kMaxSectorNumber and, where
// `terminators` (a source index, whose walk stops at one), not a
// terminator.  When it cannot, `why` gets the words that end a message
// about it, after a comma: "past the last sector 65535 an index can name",
// or "whose entry reads 40 40: a terminator that would end the walk there"
// (nothing when `why` is null).
bool entryCanName(long long sector, bool terminators, char *why, std::size_t size);

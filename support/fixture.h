// Building source archives and source picture bodies from a compact
// description, for the tests, the example generator and the benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "pelmor.h"

using Bytes = std::vector<std::uint8_t>;

// A 24-byte source picture header followed by its body.
Bytes sourceRecord(int screenAddress, int byteWidth, int lineCount, const Bytes &body);

struct PlacedBlock {
  int sector;  // 1-based; the block starts at (sector - 1) * 256
  Bytes bytes;
};

// An archive whose index holds the given entries (entry k is
// entries[k] & 0xFF, entries[k] >> 8; 0x4040 is the other terminator) and
// zero bytes after them, with each block at its sector, the gaps zero and
// `trailing` appended after the last block.
Bytes buildArchive(const std::vector<int> &entries, const std::vector<PlacedBlock> &blocks,
                   const Bytes &trailing = {});

// The usual layout: records[k] at consecutive sector-aligned places from
// sector 2 on, entry k its sector, entry N (N records) the sector after the
// last, then a terminator entry (0x0000 or 0x4040).  The last record is
// padded to a whole sector.
Bytes layoutArchive(const std::vector<Bytes> &records, int terminator = 0x4040);

// A full-width grid (kSourceGridCells bytes) of colour 8 everywhere.
Bytes blankFullGrid();

// Codes columns 0..8*byteWidth-1, rows 0..lineCount-1 of a full-width grid
// (colours 8..15) as a source body that decodes back to exactly that grid
// whatever the plane table held before.  It uses every kind of code: runs,
// reference runs, plane copies, literals.
Bytes encodeSourceBody(const std::uint8_t *grid, int byteWidth, int lineCount);

// The packed body of columns 0..width-1, rows 0..height-1 of a half-width
// grid, encoded into memory.
Bytes packToBytes(ConstColorGrid grid, int width, int height);

// Writes pattern number `kind` (any int; a dozen designs repeat) into the
// picture area of a full-width grid.  `seed` varies it.
void drawPattern(std::uint8_t *grid, int byteWidth, int lineCount, int kind, unsigned seed);

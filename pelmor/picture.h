// The pictures' sizes and colours, which the stages (stages.h) and the walk
// of a source archive (sector_archive.h) share, and the decoder's plane
// table, which the walk keeps and the planar decoder and encoder fill.
//
// A source picture is up to 80 byte columns of 8 pixels (640) by 200 grid
// rows, in three planes of one bit per pixel; its colour is 8 plus the
// plane bits.  The half-width reduction halves its columns to at most 320.
#pragma once

#include <cstdint>

constexpr int kGridRows = 200;
constexpr int kMaxByteColumns = 80;
constexpr int kPixelsPerByte = 8;
constexpr int kHalfPixelsPerByte = 4;  // one source byte: 8 pixels, 4 halved
constexpr int kMaxSourceColumns = kMaxByteColumns * kPixelsPerByte;  // 640
constexpr int kMaxTargetColumns = kMaxSourceColumns / 2;             // 320
constexpr int kPlanes = 3;
constexpr int kBaseColor = 8;  // colour with no plane bit set

// The decoder's plane table: one decoded plane byte per row, plane and byte
// column, row-major: entry (x, y, p) is byte x of plane row (y, p).  It lives
// for the whole walk and is never cleared, because a reference run may read
// what an earlier picture left in it.
constexpr int kPlaneTableEntries = kGridRows * kPlanes * kMaxByteColumns;
using PlaneTable = std::uint8_t[kPlaneTableEntries];

constexpr int planeEntry(int x, int y, int p) { return (y * kPlanes + p) * kMaxByteColumns + x; }

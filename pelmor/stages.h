// The picture stages: planar decoder, planar encoder, half-width reduction
// and packed pictures.
//
// A run converts a sector archive of three-plane pictures for an 8-colour
// 640x200 screen into a sector archive of nibble-packed 16-colour pictures of
// half the width.  A picture flows through the stages one row at a time:
//
//   source body --decodeSourceRow--> plane table (row y of planes 0, 1, 2)
//               --halvePlaneRow----> half-width row of colours (up to 320)
//               --encodePackedRow--> packed row, into the output writer
//
// halveAndPackRow takes the last two steps at once, as the converter does.
//
// expandRow turns a row of the table into its colours (up to 640), for the
// viewer and for halveRow, the halving's plain statement over colours that
// halvePlaneRow is held to; encodePackedRowByRule is the packed encoder's.
//
// The walk (sector_archive.cpp) reads the index, the leading block, every
// record header and every body row, and makes every check that can stop a
// run; the stages trust what they are given and cannot fail.  Bytes come in
// through a ByteReader and go out through a ByteWriter (byte_stream.cpp),
// over a file or over bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_stream.h"
#include "picture.h"

// ---- Planar decoder (planar_decode.cpp) -----------------------------------

// Decodes row y of planes 0, 1 and 2 (byteWidth bytes each) into the table.
// Requires byteWidth <= 80 and y < 200.  Stops reading at once when the
// input ends; the caller sees that in in.ended.
void decodeSourceRow(ByteReader &in, int byteWidth, int y, PlaneTable table);

// Writes the 8 * byteWidth colours (8..15) of row y of the table.
void expandRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *colors);
// The same for `count` bytes of each plane, wherever they are.
void expandPlanes(const std::uint8_t *plane0, const std::uint8_t *plane1,
                  const std::uint8_t *plane2, int count, std::uint8_t *colors);

// ---- Planar encoder (planar_encode.cpp) -----------------------------------

// The longest source body: every plane byte a short run of one.
constexpr int kMaxSourceBodyBytes = 2 * kMaxByteColumns * kPlanes * kGridRows;

// Splits the 8 * byteWidth colours (8..15) of row y into the table's plane
// bytes of that row: the inverse of expandRow.
void splitRow(const std::uint8_t *colors, int byteWidth, int y, PlaneTable table);

// Appends the codes of row y of planes 0, 1 and 2 as the table holds them,
// rows 0 to y split from one picture: the inverse of decodeSourceRow, and
// the shortest codes that decode to the row whatever the table holds
// outside the picture's rows 0 to y and columns 0 to byteWidth - 1.
void encodeSourceRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y);

// The whole body of a picture of byteWidth bytes by lineCount lines
// (pixels row by row, colours 8..15), split and coded row by row in
// `table`, a working table whose earlier content does not matter.
void encodeSourcePicture(ByteWriter &out, const std::uint8_t *pixels, int byteWidth,
                         int lineCount, PlaneTable table);

// ---- Half-width reduction (half_width.cpp) --------------------------------

// Fills dst[0..w/2-1] from the source row src[0..w-1], pass after pass as
// half_width.cpp states the rule.  Requires w <= 640.
void halveRow(const std::uint8_t *src, int w, std::uint8_t *dst, bool edgeFix);
// The same for row y of the plane table, a picture 8 * byteWidth pixels
// wide: fills dst[0..4*byteWidth-1] with what halveRow gives for the colours
// expandRow gives.  The converter's path.
void halvePlaneRow(const PlaneTable table, int byteWidth, int y, std::uint8_t *dst, bool edgeFix);
// Halves row y of the plane table and appends its packed codes: what
// halvePlaneRow and then encodePackedRow give, in one step, which measures
// the halved row for the encoder from its planes where it can.  The
// converter's path.
void halveAndPackRow(ByteWriter &out, const PlaneTable table, int byteWidth, int y, bool edgeFix);

// ---- Packed pictures (packed.cpp) -----------------------------------------

// Appends the packed codes of one row of `width` pixels (8..15), ending on
// a byte boundary.  Requires width <= 320.  The converter's path, which
// measures the row once for all its codes.
void encodePackedRow(ByteWriter &out, const std::uint8_t *row, int width);
// The same, code after code as packed.cpp states the rule: the encoder's
// plain statement, which encodePackedRow is held to.
void encodePackedRowByRule(ByteWriter &out, const std::uint8_t *row, int width);

enum UnpackResult {
  kUnpackOk,
  kUnpackTooLarge,    // width above 320 or height above 200
  kUnpackShortBody,   // the body ends inside a row
  kUnpackOverrun,     // a code covers pixels past the row's end
  kUnpackBadColor,    // a colour nibble below 8
  kUnpackBadPadding,  // the spare low nibble of a row's last byte is not 0
};

// Unpacks an untrusted packed body into pixels[0..width*height-1], row by
// row.  *consumed gets the number of body bytes that the rows took (also on
// failure: where it stopped).
UnpackResult unpackPackedPicture(const std::uint8_t *body, std::size_t size, int width,
                                 int height, std::uint8_t *pixels, std::size_t *consumed);
const char *unpackResultText(UnpackResult result);

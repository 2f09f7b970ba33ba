// pelmor's conversion of one picture for the review page's editor: the
// library's own picture stages, built for WebAssembly (wasm32-wasi, see
// CMakeLists.txt here), behind a handful of C entry points that the page's
// loader (pelview/page/converter.js) calls.
//
// The page writes a source picture into the source buffer, calls
// pelmor_convert and reads the converted picture from the target buffer:
//
//   pelmor_source_pixels()   640 * 200 bytes: the source picture row by
//                            row, 8 * byteWidth colours 8..15 a row
//   pelmor_target_pixels()   320 * 200 bytes: the converted picture row
//                            by row, 4 * byteWidth colours a row
//   pelmor_convert(byteWidth, lineCount, position, tovel)
//                            converts as pelmor converts the picture at
//                            that archive position with that tovel
//                            setting; returns the packed record's length
//                            (header and body, before the sector fill), or
//                            -1 for a size outside 1..80 bytes by 1..200
//                            lines
//   pelmor_edge_fix_applies(position, tovel)
//                            1 where that conversion applies the edge fix
//   pelmor_difference_inks() 640 * 200 bytes, filled by convert: the ink
//                            of each source pixel in compare's difference
//                            picture, row by row, 8 * byteWidth a row
//                            (0..7 unchanged, 8..15 changed; see
//                            pelview/pixel_change.h)
//   pelmor_changed_pixels(byteWidth, lineCount)
//                            after a convert of that size: the source
//                            pixels the halving changed, as compare
//                            counts them
//
// The picture goes through convertPicturePixels, the converter's own
// per-row loop, into a writer over the record buffer; the target pixels are
// that record's body unpacked by the library's checking unpacker, so that
// what the page shows is what the record holds.  What the halving changed
// is pelview's own rule (pixel_change.cpp, compiled into the module), so
// that the editor counts and draws it as compare does.  Everything lives in
// static buffers: the module allocates nothing and imports nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_stream.h"
#include "picture.h"
#include "pixel_change.h"
#include "sector_archive.h"
#include "stages.h"
#include "target_archive.h"

namespace {

std::uint8_t sourcePixels[kMaxSourceColumns * kGridRows];
std::uint8_t targetPixels[kMaxTargetPixels];
std::uint8_t differenceInks[kMaxSourceColumns * kGridRows];
// The plane table the rows are split into; as in pelmor's walk, nothing
// outside the rows of the picture in hand is read.
PlaneTable planeTable;

// The packed record of the last conversion: no record is longer.
std::uint8_t record[kPackedHeaderSize + kMaxPackedBodyBytes];
std::size_t recordLength;
// The writer's buffer (64 KiB) holds any record, so the sink runs once, at
// the flush.
ByteWriter writer;

bool appendToRecord(void *, const std::uint8_t *bytes, std::size_t size) {
  std::size_t room = sizeof record - recordLength;
  if (size > room) size = room;  // cannot happen: see kMaxPackedBodyBytes
  std::memcpy(record + recordLength, bytes, size);
  recordLength += size;
  return true;
}

// The two buffers as pictures of a conversion of that size.
PixelRows sourceRows(int byteWidth, int lineCount) {
  return {sourcePixels, kPixelsPerByte * byteWidth, lineCount};
}
PixelRows targetRows(int byteWidth, int lineCount) {
  return {targetPixels, kHalfPixelsPerByte * byteWidth, lineCount};
}

}  // namespace

extern "C" {

// The constructors of the module's code, which the linker makes (there are
// none: every table is constant).  Exported as _initialize, as a WASI
// library module does; the loader calls it once before anything else.
void __wasm_call_ctors(void);
__attribute__((export_name("_initialize"))) void initialize(void) { __wasm_call_ctors(); }

__attribute__((export_name("pelmor_source_pixels"))) std::uint8_t *pelmor_source_pixels(void) {
  return sourcePixels;
}

__attribute__((export_name("pelmor_target_pixels"))) std::uint8_t *pelmor_target_pixels(void) {
  return targetPixels;
}

__attribute__((export_name("pelmor_edge_fix_applies"))) int pelmor_edge_fix_applies(int position,
                                                                                    int tovel) {
  return edgeFixApplies(position, tovel != 0) ? 1 : 0;
}

__attribute__((export_name("pelmor_convert"))) int pelmor_convert(int byteWidth, int lineCount,
                                                                  int position, int tovel) {
  if (byteWidth < 1 || byteWidth > kMaxByteColumns || lineCount < 1 || lineCount > kGridRows)
    return -1;
  // The header's screen address only places the picture: the record's
  // length and pixels do not depend on it.
  SourcePictureHeader header{kScreenBase, byteWidth, lineCount};
  recordLength = 0;
  openWriter(writer, appendToRecord, nullptr);
  convertPicturePixels(writer, header, sourcePixels, planeTable,
                       edgeFixApplies(position, tovel != 0));
  flushWriter(writer);
  std::size_t consumed = 0;
  unpackPackedPicture(record + kPackedHeaderSize, recordLength - kPackedHeaderSize,
                      kHalfPixelsPerByte * byteWidth, lineCount, targetPixels, &consumed);
  PixelRows source = sourceRows(byteWidth, lineCount), target = targetRows(byteWidth, lineCount);
  for (int y = 0; y < source.height; y++)
    for (int x = 0; x < source.width; x++)
      differenceInks[y * source.width + x] =
          static_cast<std::uint8_t>(differenceInk(source, target, x, y));
  return static_cast<int>(recordLength);
}

__attribute__((export_name("pelmor_difference_inks"))) std::uint8_t *pelmor_difference_inks(
    void) {
  return differenceInks;
}

__attribute__((export_name("pelmor_changed_pixels"))) int pelmor_changed_pixels(int byteWidth,
                                                                                int lineCount) {
  if (byteWidth < 1 || byteWidth > kMaxByteColumns || lineCount < 1 || lineCount > kGridRows)
    return -1;
  return static_cast<int>(
      countChangedPixels(sourceRows(byteWidth, lineCount), targetRows(byteWidth, lineCount)));
}

}  // extern "C"

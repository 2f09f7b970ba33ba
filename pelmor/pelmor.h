// The library's public parts at once, for the viewer, the tests and the
// tools, which use much of them.  Each part has its own header, and the
// library's sources include only the parts they use:
//
//   byte_stream.h     readers and writers over files and memory
//   messages.h        message buffers and the checks' fault formatter
//   safe_output.h     outputs renamed over their names once complete
//   picture.h         picture sizes, colours and the plane table
//   sector_index.h    the index of sector 1 and the sector arithmetic
//   sector_archive.h  record headers, the walk and the edit of a source
//   stages.h          decoder, encoder, half-width reduction, packed codec
//
// The target archive (target_archive.h) is included on its own.
#pragma once

#include "byte_stream.h"
#include "messages.h"
#include "picture.h"
#include "safe_output.h"
#include "sector_archive.h"
#include "sector_index.h"
#include "stages.h"

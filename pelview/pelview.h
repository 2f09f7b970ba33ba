// The picture archive viewer: reads source and target sector archives with
// the converter's own walk and unpacker, and draws their pictures as
// indexed-colour PNG files.
//
//   archive --readArchive-------> ArchiveListing (one ArchiveRecord per
//                                 record, pictures as colour indices 8..15)
//   ArchiveRecord --renderPicture-> IndexedImage, in one of three aspects
//   two records  --drawPairCell---> caption, headings, source | target, framed
//   many cells   --layoutSheets---> pages of at most 4096 by 4096 pixels
//   IndexedImage --writePng-------> a PNG file of an indexed palette (png.cpp)
//   two records  --countChanges---> the change report, differenceImage,
//                                   and the review page (review.cpp)
//   both archives --convertSource--> pelmor's conversion in memory, and
//                 --provePairs-----> which target pictures it is (review.cpp)
//   PNG files    --readReplacement-> pixels put back into a source or target
//                                   archive (replace.cpp)
//   a report     --jsonText-------> list --json, compare --json (json_report.cpp)
#pragma once

// Every header of the viewer's library, for a test or tool that uses
// many of its parts.
#include "archive_reader.h"
#include "picture_image.h"
#include "png_file.h"
#include "review.h"
#include "replace.h"
#include "outdir.h"
#include "json_report.h"

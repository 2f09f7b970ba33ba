// pelview render (render_command.h).
#include "render_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archive_file.h"
#include "jobs.h"
#include "outdir.h"
#include "picture_image.h"
#include "run_output.h"

namespace {


}  // namespace

void renderCommand(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
  refusePngArchive(file, options);
  ArchiveListing listing = loadArchive(file, options.kind, options.startNumber);
  OutputFolder out;
  prepareOutputFolder(options.files[1], options, &out);
  // These pointers reach into listing.records, so the listing must stay unchanged until the jobs
  // have run.
  std::vector<const ArchiveRecord *> drawn;
  for (const ArchiveRecord &record : listing.records) {
    if (!isPicture(record)) continue;
    if (isEmptyPicture(record))
      std::printf("picture %d is empty (%s): no file written\n", record.position,
                  sizeText(record).c_str());
    else
      drawn.push_back(&record);
  }
  std::vector<std::string> names;
  for (const ArchiveRecord *record : drawn) names.push_back(numberedName("picture", record->position));
  // All names are gathered first, so this check sees the whole set before the first savePng.
  checkOutputNames(out, names, options.force);
  // Eight colours suffice: renderPicture starts from background ink 8, but drawPicture covers all
  // of it with inks 0..7.
  Colormap colors = pictureColormap(options.palette);
  // Job i saves drawn[i] under names[i], so the two lists must keep the same order. If every
  // picture is empty, both are empty and the closing line reports 0 pictures.
  runJobs(drawn.size(), kMaxWorkers, [&](std::size_t i, std::string *error) {
    return savePng(out, names[i], renderPicture(*drawn[i], options.aspect), colors, error);
  });
  finishOutput(out);
  std::printf("wrote %zu %s of %s %s into %s\n", drawn.size(),
              drawn.size() == 1 ? "picture" : "pictures", archiveKindName(listing.kind),
              file.name.c_str(), options.files[1].c_str());
}

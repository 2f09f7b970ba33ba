// pelview list (list_command.h).
#include "list_command.h"

#include <cstdio>
#include <string>
#include <vector>

#include "archive_file.h"
#include "json_report.h"
#include "outdir.h"
#include "review.h"

namespace {

// The pictures of a source that tovel's edge fix converts to other bytes:
// pelmor's conversion with it and without it, compared where it applies.
// None when the source does not convert.
std::vector<int> edgeFixedPictures(ArchiveFile &file, int startNumber) {
  Conversion plain, fixed;
  std::string ignored;
  std::vector<int> changed;
  if (!convertSource(*file.in, file.size, startNumber, false, &plain, &ignored) ||
      !convertSource(*file.in, file.size, startNumber, true, &fixed, &ignored))
    return changed;
  for (std::size_t k = 0; k < plain.records.size(); k++)
    if (edgeFixApplies(static_cast<int>(k), true) && plain.converted[k] &&
        plain.records[k] != fixed.records[k])
      changed.push_back(static_cast<int>(k));
  return changed;
}

// A record as list --json gives it: the figures of its line, with null for
// the place and size of a leading block, which the text shows as "-".
JsonObject recordJson(const ArchiveRecord &record) {
  bool picture = isPicture(record);
  JsonObject json;
  json["position"] = record.position;
  json["sector"] = record.sector;
  json["kind"] = !picture ? "leading block" : isEmptyPicture(record) ? "empty picture" : "picture";
  json["x"] = picture ? JsonObject(record.x) : JsonObject();
  json["y"] = picture ? JsonObject(record.y) : JsonObject();
  json["width"] = picture ? JsonObject(record.width) : JsonObject();
  json["height"] = picture ? JsonObject(record.height) : JsonObject();
  json["body_bytes"] = record.bodyLength;
  return json;
}

}  // namespace

// The text: a line per record, the summary, and for a source of pictures
// the command that converts it.  With --json the same figures as one
// document (the manual page names its fields).
void listCommand(const Options &options) {
  ArchiveFile file = openArchive(options.files[0]);
  refusePngArchive(file, options);
  ArchiveListing listing = loadArchive(file, options.kind, options.startNumber);
  if (!options.json)
    std::printf("%3s %6s  %-15s %-10s %-8s %6s\n", "pos", "sector", "kind", "x,y", "size", "body");
  JsonObject records = JsonObject::array();
  int pictures = 0, first = -1, last = -1;
  bool leadingBlock = false;
  for (const ArchiveRecord &record : listing.records) {
    std::string place = "-", size = "-";
    if (isPicture(record)) {
      place = std::to_string(record.x) + "," + std::to_string(record.y);
      size = std::to_string(record.width) + "x" + std::to_string(record.height);
      pictures++;
      if (first < 0) first = record.position;
      last = record.position;
    } else {
      leadingBlock = true;
    }
    if (options.json)
      records.push_back(recordJson(record));
    else
      std::printf("%3d %6ld  %-15s %-10s %-8s %6zu\n", record.position, record.sector,
                  recordKindName(record.kind), place.c_str(), size.c_str(), record.bodyLength);
  }
  std::string summary = std::string(archiveKindName(listing.kind)) + " " + file.name + ", " +
                        std::to_string(file.fileSize()) + " bytes: ";
  summary += leadingBlock ? "a leading block and " : "no leading block, ";
  summary += std::to_string(pictures) + (pictures == 1 ? " picture" : " pictures");
  if (pictures > 0)
    summary += " (positions " + std::to_string(first) + " to " + std::to_string(last) + ")";
  if (!listing.walkEnd.empty()) summary += "; " + listing.walkEnd;
  if (!options.json) std::printf("%s\n", summary.c_str());
  JsonObject json;
  json["archive"] = file.name;
  json["kind"] = listing.kind == kSourceArchive ? "source" : "target";
  json["start"] = listing.startNumber;
  json["bytes"] = file.fileSize();
  json["records"] = records;
  json["walk_end"] = listing.walkEnd.empty() ? JsonObject() : JsonObject(listing.walkEnd);
  // The start number the walk took is the one pelmor needs to convert it;
  // a source of no pictures has nothing to convert.
  if (listing.kind == kSourceArchive && pictures > 0) {
    std::vector<int> fixed = edgeFixedPictures(file, listing.startNumber);
    std::string why;
    if (!fixed.empty())
      why = "  # tovel: the edge fix changes picture" + std::string(fixed.size() == 1 ? " " : "s ") +
            positionRanges(fixed, 0);
    if (!options.json)
      std::printf("convert with: pelmor %d %s OUT%s%s\n", listing.startNumber,
                  fileWord(file.name).c_str(), fixed.empty() ? "" : " tovel", why.c_str());
    // The same command as its words, unquoted, for a script to run as it is.
    json["convert_with"] = {"pelmor", std::to_string(listing.startNumber), file.name, "OUT"};
    if (!fixed.empty()) json["convert_with"].push_back("tovel");
    json["edge_fix_changes"] = fixed;
  }
  if (options.json) std::fputs(jsonText(json).c_str(), stdout);
}

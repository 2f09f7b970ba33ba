// Opening and loading the archives of a pelview command (archive_file.h).
#include "archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "failure.h"
#include "png_file.h"

namespace {

bool readFrom(ArchiveFile &file, ArchiveKind kind, int startNumber, ArchiveListing *listing,
              std::string *error, std::string *fault = nullptr) {
  if (readArchiveFrom(*file.in, file.size, kind, startNumber, listing, error, file.name)) return true;
  if (fault != nullptr) *fault = *error;
  if (kind != kAnyArchive) *error = std::string("not a ") + archiveKindName(kind) + ": " + *error;
  *error = file.name + ": " + *error;
  return false;
}

}  // namespace

ArchiveFile openArchive(const std::string &name) {
  ArchiveFile file;
  file.name = name;
  file.fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) fail(name + ": " + std::strerror(errno));
  struct stat status;
  if (fstat(file.fd, &status) == 0 && S_ISREG(status.st_mode)) file.size = status.st_size;
  file.in = std::make_unique<ByteReader>();
  openFileReader(*file.in, file.fd);
  return file;
}

// What an archive's content reads as without --source or --target, when
// that reading finds pictures with pixels: a target read as a source passes
// as pictures of no lines, so a reading without pixels proves nothing.
// kAnyArchive when it reads as neither.  For the failure path only: it reads
// the whole archive once more.
ArchiveKind contentKind(ArchiveFile &file) {
  ArchiveListing listing;
  std::string ignored;
  if (!readArchiveFrom(*file.in, file.size, kAnyArchive, kDetectStart, &listing, &ignored) ||
      !hasPixels(listing))
    return kAnyArchive;
  return listing.kind;
}

// For an archive given in a role (TARGET, SOURCE, or the option --source or
// --target) that reads as the other kind: the sentence that says so, e.g.
// "a.arc is a source archive, and TARGET must be a target archive"; empty
// when it does not read so.
std::string wrongKindSentence(ArchiveFile &file, ArchiveKind wanted, const std::string &role) {
  ArchiveKind found = contentKind(file);
  if (found == kAnyArchive || found == wanted) return "";
  std::string sentence = file.name + " is a " + archiveKindName(found);
  if (role.rfind("--", 0) == 0)
    return sentence + ", not the " + archiveKindName(wanted) + " that " + role + " asks for";
  return sentence + ", and " + role + " must be a " + archiveKindName(wanted);
}

// A PNG given where an archive goes (a picture that render wrote, given
// first) reads as an archive of nothing, or fails on a fault that does not
// say what the file is: its signature tells it first.  `role` is the
// archive's name in the usage where the command fixes its kind (SOURCE,
// TARGET).  (replace refuses a PNG as ARCHIVE before it opens it, as an
// order of arguments, and does not call it.)  Only a regular file is
// looked at: a pipe is read once, as the archive.
void refusePngArchive(const ArchiveFile &file, const Options &options,
                      const std::string &role) {
  if (file.size < 0 || !isPngFile(file.name)) return;
  std::string sentence = file.name + " is a PNG picture, ";
  if (!role.empty())
    sentence += "and " + role + " must be a " +
                archiveKindName(role == "SOURCE" ? kSourceArchive : kTargetArchive);
  else if (options.kind != kAnyArchive)
    sentence += std::string("not the ") + archiveKindName(options.kind) + " that " +
                (options.kind == kSourceArchive ? "--source" : "--target") + " asks for";
  else
    sentence += "not a sector archive";
  fail(sentence);
}

// A target read with a start number that its index does not give fails on
// a record that is not at fault: where the index gives another start number
// (the target walk's, which in the shapes that allow 0 and 1 takes record 0
// for a picture only where it fits as one) and the archive reads with it,
// the message names it, e.g. "t.arc: read with start number 0 it is no
// target archive (record 0: picture too large: ...); its index gives start
// number 1".  Empty where the index gives none, or the one given.
std::string wrongStartSentence(ArchiveFile &file, int given, const std::string &fault) {
  auto walk = std::make_unique<TargetWalk>();
  if (beginTargetWalk(*walk, *file.in, file.size, kDetectStart) != kWalkReady ||
      walk->startNumber == given)
    return "";
  ArchiveListing listing;
  std::string ignored;
  if (!readArchiveFrom(*file.in, file.size, kTargetArchive, walk->startNumber, &listing, &ignored))
    return "";
  // An index of entry 0 alone reads alike with every start number from 1 on.
  std::string proved = walk->lone && walk->startNumber != 0
                           ? "a start number from 1 on"
                           : "start number " + std::to_string(walk->startNumber);
  return file.name + ": read with start number " + std::to_string(given) +
         " it is no target archive (" + fault + "); its index gives " + proved;
}

// Reads the archive as `kind`, or fails with the fault; an archive that
// reads as the other kind is named so, and a target read with a start
// number its index does not give is told the one it gives.  `role` is the name of the argument
// in the usage when the command fixes the kind (TARGET, SOURCE).
ArchiveListing loadArchive(ArchiveFile &file, ArchiveKind kind, int startNumber,
                           const std::string &role) {
  ArchiveListing listing;
  std::string error, fault;
  if (!readFrom(file, kind, startNumber, &listing, &error, &fault)) {
    if (kind != kAnyArchive) {
      std::string wrong = wrongKindSentence(
          file, kind, !role.empty() ? role : kind == kSourceArchive ? "--source" : "--target");
      if (!wrong.empty()) fail(wrong);
    }
    if (kind == kTargetArchive && startNumber != kDetectStart) {
      std::string wrongStart = wrongStartSentence(file, startNumber, fault);
      if (!wrongStart.empty()) fail(wrongStart);
    }
    fail(error);
  }
  if (!listing.ambiguity.empty()) note(file.name + ": " + listing.ambiguity);
  return listing;
}

// The archives a pelview command reads: opened once, read through a
// ByteReader over the descriptor, and refused with a message that says what
// a file given in the wrong place is.
#pragma once

#include <memory>
#include <string>

#include "archive_reader.h"
#include "options.h"

// An archive file, read through a ByteReader over its descriptor (seeking
// as the converter's walk does), so that any size reads as it converts.
struct ArchiveFile {
  std::string name;
  int fd = -1;
  long long size = -1;  // known for a regular file
  std::unique_ptr<ByteReader> in;
  std::size_t fileSize() const { return size < 0 ? 0 : static_cast<std::size_t>(size); }
};

// Opens the archive, or fails with the reason.
ArchiveFile openArchive(const std::string &name);
// What an archive's content reads as without --source or --target, when
// that reading finds pictures with pixels; kAnyArchive when it reads as
// neither.  For the failure path only: it reads the whole archive again.
ArchiveKind contentKind(ArchiveFile &file);
// For an archive given in a role (TARGET, SOURCE, or the option --source or
// --target) that reads as the other kind: the sentence that says so; empty
// when it does not read so.
std::string wrongKindSentence(ArchiveFile &file, ArchiveKind wanted, const std::string &role);
// Fails on a PNG given where an archive goes; `role` is SOURCE or TARGET
// where the command fixes the kind.
void refusePngArchive(const ArchiveFile &file, const Options &options,
                      const std::string &role = "");
// For a target that does not read with the start number `given`: the
// message that names the one its index gives; empty where it gives none.
std::string wrongStartSentence(ArchiveFile &file, int given, const std::string &fault);
// Reads the archive as `kind`, or fails with the fault.
ArchiveListing loadArchive(ArchiveFile &file, ArchiveKind kind, int startNumber,
                           const std::string &role = "");

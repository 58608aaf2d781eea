// The changes to a catalogue that the companion command makes: a diskette
// added, replaced or removed, with its key-word entries kept in step as the
// rebuild would write them, and its image record beside it, all in one
// transaction over the catalogue's files.
//
// entry_changes() is the pure part: from the record before and after a
// change it gives the entries of DISK-XRF to remove, write or retype.  A
// record's entries are those of entries_of() with a word that comes twice
// kept once, at its first key (as the rebuild indexes it).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/indexed_file.h"

namespace olvd {

struct EntryChange {
  enum class Kind { remove, write, retype };
  Kind kind;
  XrfRecord entry;  // for retype, the entry with its new type
  bool operator==(const EntryChange&) const = default;
};

// The entries of one record in DISK-XRF, in the order primary, secondary,
// alternate, each word once.
std::vector<XrfRecord> index_entries_of(const LibRecord& record);

// `before` null: a new diskette.  `after` null: a diskette removed.  Removals
// come first, then writes and retypes, so that applying them in order never
// meets a duplicate of its own making.
std::vector<EntryChange> entry_changes(const LibRecord* before, const LibRecord* after);

// The catalogue's files, open for update in one connection.
//
// Each change is one transaction of its own, unless the caller has begun
// one on `lib` (lib.begin()): the change then takes part in it and the
// caller commits or rolls back, so that many changes are all or nothing.
// A change refused with its invalid key ("22", "23") has written nothing
// either way; after another failure inside the caller's transaction the
// caller must roll back.
class DisketteFiles {
 public:
  // DISK-LIB for update, DISK-XRF in its connection and, with images,
  // DISK-IMG and DISK-FIL too (created, empty, when they are missing).
  // Without images, DISK-IMG and DISK-FIL are taken in when they are there,
  // so that a remove removes the diskette's image record and file rows.
  // On failure the status of the file that failed, and error() names it.
  FileStatus open(bool with_images);
  void close();

  // A new diskette: its record, its entries and its image record, one
  // transaction.  "22" when the number is on file (nothing written).
  // `rows`: the diskette's files, its rows of the file index (replacing
  // any it had); null leaves them alone.  With `rows`, its sectors' row
  // goes with them: replaced by `sectors`, or removed when that is null
  // (what a scan read again no longer says stays no longer).
  FileStatus add(const LibRecord& record, const ImgRecord* image = nullptr,
                 const std::vector<FileRow>* rows = nullptr, const SectorsRow* sectors = nullptr);
  // The record of the same number replaced, its entries brought in step,
  // and its image record written or replaced, one transaction.  "23" when
  // the number is not on file.
  FileStatus replace(const LibRecord& record, const ImgRecord* image = nullptr,
                     const std::vector<FileRow>* rows = nullptr, const SectorsRow* sectors = nullptr);
  // The record, its entries, its image record, its file rows and its
  // sectors' row removed, one transaction.
  FileStatus remove(unsigned long number);

  // Reads the record of `number`; "23" when there is none.
  FileStatus read(unsigned long number, LibRecord& record);

  // Which file failed and why, after a status other than "00" or the
  // invalid key.
  const std::string& error() const { return error_; }

  IndexedFile lib{kDiskLib};
  IndexedFile xrf{kDiskXrf};
  IndexedFile img{kDiskImg};
  FileIndex fil{folded_path};

 private:
  FileStatus apply(const std::vector<EntryChange>& changes);
  FileStatus put_image(const ImgRecord& image);
  FileStatus put_rows(unsigned long number, const std::vector<FileRow>* rows, const SectorsRow* sectors);
  FileStatus failed(FileStatus s, const IndexedFile& file);
  FileStatus start_change();
  FileStatus refused(FileStatus s);
  FileStatus finish(FileStatus s);

  bool with_images_ = false;
  bool own_transaction_ = false;
  std::string error_;
};

}  // namespace olvd

// CatalogueCheck: what olvd check finds wrong with the catalogue in the
// current directory, reading only, and in plain words what to do about it.
//
// In order:
//   - each file of the catalogue: there, our open checks, SQLite's check
//     of the pages and records, the records in key order with the index on
//     key 2 holding exactly their keys, every row's key columns equal to
//     its record bytes;
//   - the library against the index, entry by entry, against exactly the
//     entries the rebuild would write (index_entries_of()): a key word
//     without its entry, an entry of a diskette not in the library, an
//     entry of the wrong type, an entry of a word the diskette no longer
//     holds.  The entry the maintenance program writes when it creates the
//     index (a blank word, 09999, type "0") is never a finding;
//   - records whose stored primary word is not the first word of usage
//     line 1, and numbers outside 1 to 99999;
//   - sets named by the volume field ("2of4"): the diskettes of one box
//     whose volume says "of N" (N above 1) and whose usage line 1 begins with the same
//     word are one set; a member missing, repeated, or beyond N;
//   - image records: of no diskette in the library, at a path that is no
//     longer there, and (with images) an image whose digest is no longer
//     the one recorded; diskettes whose images have the same digest;
//     (a note) the sectors a container image, or an image in an archive,
//     marks as bad, deleted or missing: as the scan kept them, or with
//     images as they are read again, when a change from what was kept
//     (the faults, or the digest of the sectors) is a finding;
//   - the file index: SQLite's check, FTS5's check of its trigram table,
//     and file lists of diskettes not in the library.
//   - dates that are no dates (13/45/91; 00/00/00 is no date, not a wrong
//     one).
// Findings need doing; notes (copies of one another, dates that are no
// dates, sets that look odd) are told apart, and only findings make the
// check unclean.
#pragma once

#include <cstdio>
#include <array>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/img_record.h"
#include "catalogue/lib_record.h"
#include "olvd/media.h"
#include "olvd/session.h"
#include "platform/file_service/file_definition.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"

namespace olvd::cli {

class CatalogueCheck {
 public:
  enum class Kind {
    file,
    entry_missing,
    entry_orphan,
    entry_wrong_type,
    entry_stale,
    primary_not_first,
    number_outside,
    set_member_missing,
    set_member_repeated,
    set_member_beyond,
    image_orphan,
    image_path_missing,
    image_changed,
    image_unreadable,
    sector_faults,
    sectors_changed,
    same_content,
    files_orphan,
    files_changed,
    date_not_a_date,
  };

  // An index entry's 22 bytes.
  using Entry = std::array<char, 22>;

  CatalogueCheck(const Session& session, bool digest_images);

  void run();

  // Findings (what needs doing) and notes.
  std::size_t finding_count() const;
  std::size_t note_count() const;
  bool clean() const { return finding_count() == 0; }
  std::size_t count(Kind kind) const;

  // The report on `out`: each kind of finding with its items and what to
  // do, then the notes so, then one summary line.
  void write_report(std::FILE* out) const;

  // What a repair needs to know.
  bool library_sound() const { return library_sound_; }
  bool index_out_of_step() const;
  bool images_file_sound() const { return images_sound_; }
  const std::vector<std::string>& orphan_images() const { return orphan_images_; }
  const std::vector<unsigned long>& orphan_file_lists() const { return orphan_file_lists_; }
  bool file_index_sound() const { return file_index_sound_; }

 private:
  void check_files();
  void report_file(const IndexedFileSpec& spec, bool present, const FileSoundness& soundness);
  void take_record(std::string_view bytes);
  void check_record_fields(const LibRecord& record);
  void compare_index();
  void check_sets();
  void check_images();
  void check_image_fixity(const std::string& number, const std::string& path, const std::string& digest,
                          const std::string& file_system);
  bool check_image_file(const std::string& number, const std::string& path, const std::string& digest,
                        const std::string& file_system, const std::vector<FileRow>* rows, std::string& now,
                        std::string& error);
  void check_sectors(const std::string& number, const std::string& path, const FoundMedium& now);
  void note_sector_faults(const std::string& number, const std::string& path, const SectorsRow& sectors);
  const SectorsRow* stored_sectors(const std::string& number);
  FileIndex* file_index();
  bool file_rows_of(const std::string& number, std::vector<FileRow>& rows);
  void check_file_digests(const std::string& number, const std::vector<FileRow>& rows, const Medium& medium);
  void find_same_content();
  void check_file_index();

  void add(Kind kind, std::string item);
  std::string word_text(std::string_view cp437) const;

  const Session& session_;
  bool digest_images_;
  std::map<Kind, std::vector<std::string>> findings_;
  std::vector<std::string> not_checked_;

  bool library_opens_ = false, index_opens_ = false, images_present_ = false;
  bool library_sound_ = false, index_sound_ = false, images_sound_ = false, index_missing_ = false;
  bool library_read_ = false, index_read_ = false, images_read_ = false;
  // The library's numbers (5 bytes each) in key order, and the entries the
  // rebuild would write for it, sorted by key.
  std::vector<std::string> numbers_;
  std::vector<Entry> expected_;
  std::vector<Entry> actual_;      // the index, in key order
  std::vector<ImgRecord> images_;  // the image records, in number order
  // (box, of N, first word of usage line 1) -> member -> numbers
  struct SetName {
    std::string box;
    unsigned long total;
    std::string word;
    auto operator<=>(const SetName&) const = default;
  };
  std::map<SetName, std::map<unsigned long, std::vector<std::string>>> sets_;
  std::vector<std::string> orphan_images_;
  std::vector<unsigned long> orphan_file_lists_;
  bool file_index_sound_ = false;
  unsigned long file_rows_ = 0;
  std::multimap<std::string, std::string> digests_;  // digest -> number
  std::unique_ptr<IndexedFile> file_index_host_;  // --images: the library, which the file index is read through
  std::unique_ptr<FileIndex> file_index_;
  std::optional<std::map<unsigned long, SectorsRow>> stored_sectors_;  // read at first use
  unsigned long index_entries_ = 0, image_records_ = 0, images_digested_ = 0;
};

}  // namespace olvd::cli

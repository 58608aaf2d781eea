/*
 * Checks the catalogue in the current directory and gathers what is wrong with it, without
 * changing a file. The library and the index are each read once, side by side, into sorted lists
 * in memory: the diskette numbers, the entries the library calls for and the entries the index
 * has. The later steps work from those lists, so the files must be read first; walking expected
 * and actual entries together shows what is missing, stale or mistyped. Image records are then
 * held to the library and, when asked, to the images themselves read again. Findings collect by
 * kind as lines of text, and the report prints them from one table of headings and remedies.
 */
#include "olvd/catalogue_check.h"

#include "platform/file_service/file_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "catalogue/img_record.h"
#include "catalogue/key_words.h"
#include "catalogue/lib_record.h"
#include "catalogue/xrf_record.h"
#include "olvd/container_codes.h"
#include "olvd/dfxml.h"
#include "olvd/image_digest.h"
#include "olvd/media.h"
#include "olvd/record_text.h"
#include "platform/file_service/file_upkeep.h"
#include "platform/file_service/indexed_file.h"
#include "platform/handoff.h"
#include "platform/text_encoding.h"
#include "platform/thread.h"

namespace olvd::cli {

namespace {

using Kind = CatalogueCheck::Kind;

// The heading still gives the full number: of 23 items 20 are printed, then "... and 3 more".
constexpr std::size_t kItemsShown = 20;

constexpr const char* kRebuild =
    "olvd check --repair (or OLVDXREF) rebuilds the index from the library; no diskette record is changed.";

// One row for each kind: how its findings are headed, what to do about them, and whether they
// count as findings or as notes.
struct KindText {
  Kind kind;
  const char* heading;
  const char* remedy;  // empty: each item says what to do
  bool note = false;   // worth knowing, nothing that needs doing
};

// The order here is the order of the report, findings first and notes after them. A kind without a
// row would be counted as a finding but not printed, so a new kind needs its row here.
const KindText kKinds[] = {
    {Kind::file, "Files of the catalogue that are missing or not sound", ""},
    {Kind::entry_missing, "Key words of diskettes without their entry in the index", kRebuild},
    {Kind::entry_orphan, "Index entries of diskettes that are not in the library", kRebuild},
    {Kind::entry_wrong_type, "Index entries of the wrong type", kRebuild},
    {Kind::entry_stale, "Index entries of words the diskette no longer holds", kRebuild},
    {Kind::primary_not_first, "Diskettes whose primary word is not the first word of usage line 1",
     "Update the diskette in OLVDUPDT and press Enter on usage line 1: the primary word is taken from it "
     "again.  (The index is made from usage line 1 either way.)"},
    {Kind::number_outside, "Diskettes with a number outside 1 to 99999",
     "OLVDUPDT cannot reach such a record: restore a backup from before it came in "
     "(olvd backup --list, olvd restore)."},
    {Kind::set_member_missing, "Sets with a member missing",
     "If it is not meant so, look in the box for the missing diskette and add it, or correct the volume of "
     "the members in OLVDUPDT.",
     true},
    {Kind::set_member_repeated, "Sets with a member repeated in the same box",
     "If it is not meant so, correct the volume of one of them in OLVDUPDT, or move one to another box.", true},
    {Kind::set_member_beyond, "Diskettes whose volume is beyond its set (\"5of4\")",
     "If it is not meant so, correct the volume in OLVDUPDT.", true},
    {Kind::image_orphan, "Image records of diskettes that are not in the library",
     "olvd check --repair removes these records (the images themselves are not touched)."},
    {Kind::image_path_missing, "Images that are no longer where they were scanned",
     "Put the image back at that path, or scan it where it is now (olvd scan --update IMAGE)."},
    {Kind::image_changed, "Images whose content is not what was scanned (their digest differs)",
     "Restore the image from another copy that has the recorded digest; if it was changed on purpose, "
     "scan it again (olvd scan --update IMAGE)."},
    {Kind::image_unreadable, "Images that could not be read",
     "See that the disk and the file can be read, then run olvd check --images again."},
    {Kind::files_orphan, "File lists of diskettes that are not in the library",
     "olvd check --repair removes these rows of DISK-FIL.DAT (no diskette record is changed)."},
    {Kind::files_changed, "Files on images whose content is not what was scanned (their digests differ)",
     "Restore the image from another copy whose files have the recorded digests; if it was changed on purpose, "
     "scan it again (olvd scan --update IMAGE)."},
    {Kind::sectors_changed, "Images whose sectors are not what was scanned (the faults or the sectors' digest differ)",
     "Restore the image from another copy that has the recorded sectors; if it was imaged again on purpose, "
     "scan it again (olvd scan --update IMAGE)."},
    {Kind::sector_faults, "Diskettes whose images mark sectors as not read whole (bad, deleted or missing)",
     "Nothing in the catalogue is wrong: the diskette was imaged so.  If the diskette can still be read, an "
     "image made from it again may be whole.",
     true},
    {Kind::same_content, "Diskettes whose images have the same content",
     "Nothing is damaged: these diskettes are copies of one another.  If one is a stray copy, remove it "
     "in OLVDUPDT.",
     true},
    {Kind::date_not_a_date, "Diskettes whose date is no date",
     "Such a date has no place in date order and may have no year; if it is known, correct it in OLVDUPDT "
     "(00/00/00 when it is not).",
     true},
};

// A kind that is not in the table counts as a finding, not as a note.
bool is_note(Kind kind) {
  for (const KindText& k : kKinds)
    if (k.kind == kind) return k.note;
  return false;
}

// Records handed from the thread that reads the library (with the file
// service's row check) to one that checks each of them, in batches, so
// that the reading and the checks of the records go on at the same time.
// Without that thread, each record is checked as it is given.
class RecordHandoff {
 public:
  // The thread runs check() on this object, so the object must stay where it is until finish() has
  // joined it. With the thread running, `take` is called on that thread, not on the caller's.
  explicit RecordHandoff(std::function<void(std::string_view)> take) : take_(std::move(take)), batches_(8) {
    (void)thread_.start([this] { check(); });  // without it, checked as given
  }
  // Leaving the scope waits for the checks, so whatever `take` fills is complete after the closing
  // brace; check_files() relies on this.
  ~RecordHandoff() { finish(); }

  // The bytes are copied into the batch, so the caller may reuse its buffer as soon as this
  // returns.
  void give(std::string_view record) {
    // No thread: the record is checked here, in the caller's thread, and nothing is ever left in
    // `filling_`.
    if (!thread_.running()) return take_(record);
    filling_.bytes.append(record.data(), record.size());
    filling_.lengths.push_back(record.size());
    if (filling_.lengths.size() == kRecords) hand_over();
  }
  // Hands over what is left and waits until every record is checked.
  void finish() {
    if (!thread_.running()) return;
    // The last batch is mostly not full: of 1300 records two batches of 512 have gone and 276
    // still wait here. They must go before done(), or they would not be checked.
    hand_over();
    batches_.done();
    thread_.join();
  }

 private:
  static constexpr std::size_t kRecords = 512;
  // The records of a batch lie end to end in one string, which saves an allocation for each; the
  // lengths cut them apart again. Lengths 3 and 5 give the pieces at 0 and at 3.
  struct Batch {
    std::string bytes;
    std::vector<std::size_t> lengths;  // of its records
  };

  void hand_over() {
    // finish() comes here also when the last record just filled a batch, or when none was given at
    // all.
    if (filling_.lengths.empty()) return;
    (void)batches_.give(std::move(filling_));
    // A moved-from batch is in no particular state; a new one makes the count start at 0 again.
    filling_ = Batch{};
  }
  void check() {
    // Ends when take() has no batch to return, which finish() brings about with done().
    while (std::optional<Batch> b = batches_.take()) {
      std::size_t at = 0;
      for (std::size_t n : b->lengths) {
        // The view points into this batch and dies with it, so `take_` has to copy what it keeps,
        // as take_record() does.
        take_(std::string_view(b->bytes).substr(at, n));
        at += n;
      }
    }
  }

  std::function<void(std::string_view)> take_;
  Batch filling_;  // by the reading thread
  Handoff<Batch> batches_;
  Thread thread_;
};

// The type is the last byte of an entry, at offset 21. Any byte but 1, 2 or 3 is called blank.
const char* type_name(char t) {
  switch (t) {
    case '1': return "primary";
    case '2': return "secondary";
    case '3': return "alternate";
    default: return "blank";
  }
}

// Follows symbolic links. Any failure of stat counts as not there, also a directory on the way
// that may not be searched.
bool exists(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0;
}

// An image inside an archive is kept as ARCHIVE!MEMBER: the archive is the
// longest leading part before a '!' that is a file.  `member` is empty
// when the path is a file itself.
std::string archive_of(const std::string& path, std::string& member) {
  member.clear();
  if (exists(path)) return path;
  // Tries the cuts from the right, so the longest part wins: for "a!b.zip!disk.img" first
  // "a!b.zip" with member "disk.img", then "a". A '!' at the very start is no cut, and stopping
  // there keeps `bang - 1` from wrapping round.
  for (std::size_t bang = path.rfind('!'); bang != std::string::npos && bang > 0; bang = path.rfind('!', bang - 1)) {
    if (exists(path.substr(0, bang))) {
      member = path.substr(bang + 1);
      return path.substr(0, bang);
    }
  }
  // No part exists: the whole path goes back with an empty member, and the caller's own exists()
  // then finds it missing.
  return path;
}

bool is_directory(const std::string& path) {
  struct stat sb {};
  return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// An entry is 16 bytes of word, 5 of number and 1 of type. This one, a blank word under 09999 with
// type 0, belongs to no diskette word, so compare_index() does not report it.
bool is_placeholder(const CatalogueCheck::Entry& e) {
  const std::string_view entry(e.data(), e.size());
  return entry.substr(0, 16) == std::string_view("                ") && entry.substr(16, 5) == "09999" && entry[21] == '0';
}

// Entries compared eight bytes at a time, as big-endian numbers (which
// order as the bytes do): their first `length` bytes (the key: 21; the
// whole entry: 22), the last eight read from `length - 8` on, where the
// bytes before are equal by then.
template <std::size_t length>
int entry_order(const CatalogueCheck::Entry& a, const CatalogueCheck::Entry& b) {
  // More than 16 bytes, so that three reads of eight are needed; at most 22, so that the last read
  // stays inside the entry.
  static_assert(std::tuple_size_v<CatalogueCheck::Entry> == 22 && length > 16 && length <= 22);
  auto word = [](const CatalogueCheck::Entry& e, std::size_t at) {
    std::uint64_t v;
    // Copied, as the last read starts at 13 or 14, where a 64-bit number may not be aligned. The
    // swap puts the first byte highest, given a little-endian machine.
    std::memcpy(&v, e.data() + at, sizeof v);
    return __builtin_bswap64(v);
  };
  // For the key of 21 the reads start at 0, 8 and 13. Bytes 13 to 15 are read twice, which does no
  // harm: they are equal once the second read was equal.
  for (std::size_t at : {std::size_t{0}, std::size_t{8}, length - 8}) {
    const std::uint64_t x = word(a, at), y = word(b, at);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Leaves the type out, so entries that differ in nothing else count as the same key.
bool entry_key_less(const CatalogueCheck::Entry& a, const CatalogueCheck::Entry& b) { return entry_order<21>(a, b) < 0; }
// Takes the type in as well, so of several entries with one key the lowest type comes first:
// primary before secondary before alternate.
bool entry_bytes_less(const CatalogueCheck::Entry& a, const CatalogueCheck::Entry& b) { return entry_order<22>(a, b) < 0; }

// Fewer than 22 bytes leave the rest zero; more are cut off.
CatalogueCheck::Entry entry_of(std::string_view bytes) {
  CatalogueCheck::Entry e{};
  std::memcpy(e.data(), bytes.data(), std::min(bytes.size(), e.size()));
  return e;
}

// An empty string is not a number here, so a volume "of4" or "2of" is refused by parse_volume().
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "2of4", "2 of 4", "02OF04": the member and the size of its set.
bool parse_volume(std::string_view v, unsigned long& member, unsigned long& total) {
  // Blanks are dropped and letters made small first: "02 OF 04" becomes "02of04", member 2 of 4.
  // "2of0" is refused, but "0of4" and "5of4" are accepted and left to the caller to judge.
  std::string s;
  for (char c : v)
    if (c != ' ') s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const std::size_t of = s.find("of");
  if (of == std::string::npos || !all_digits(s.substr(0, of)) || !all_digits(s.substr(of + 2))) return false;
  member = parse_digits(s.substr(0, of));
  total = parse_digits(s.substr(of + 2));
  return total > 0;
}

// An image record's file system names its container first when it has
// one: "IMD/FAT12".
bool is_container(const std::string& file_system) {
  const std::size_t slash = file_system.find('/');
  // "FAT12" has no slash and is a plain image. With a slash, the part before it must still be a
  // known container code.
  if (slash == std::string::npos) return false;
  return container_code::known(std::string_view(file_system).substr(0, slash));
}

// Hexadecimal digits only: a digest recorded in capitals must compare equal to one computed now.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

CatalogueCheck::CatalogueCheck(const Session& session, bool digest_images)
    : session_(session), digest_images_(digest_images) {}

// A kind gets its place in the map with its first finding, so a kind that is not in the map has
// none.
void CatalogueCheck::add(Kind kind, std::string item) { findings_[kind].push_back(std::move(item)); }

std::string CatalogueCheck::word_text(std::string_view cp437) const {
  const std::string w = trimmed(cp437);
  return w.empty() ? "(blank)" : "\"" + session_.out_text(w) + "\"";
}

std::size_t CatalogueCheck::count(Kind kind) const {
  auto it = findings_.find(kind);
  return it == findings_.end() ? 0 : it->second.size();
}

// Notes are left out, so a catalogue with nothing but notes is reported as "No findings".
std::size_t CatalogueCheck::finding_count() const {
  std::size_t n = 0;
  for (const auto& [kind, items] : findings_)
    if (!is_note(kind)) n += items.size();
  return n;
}

std::size_t CatalogueCheck::note_count() const {
  std::size_t n = 0;
  for (const auto& [kind, items] : findings_)
    if (is_note(kind)) n += items.size();
  return n;
}

bool CatalogueCheck::index_out_of_step() const {
  // These four counts come from compare_index(), which adds nothing when the index could not be
  // read. A missing index therefore shows in the flags that report_file() sets, not in the counts.
  const std::size_t entries = count(Kind::entry_missing) + count(Kind::entry_orphan) +
                              count(Kind::entry_wrong_type) + count(Kind::entry_stale);
  return index_missing_ || !index_opens_ || !index_sound_ || entries > 0;
}

// The order matters: check_files() fills the numbers, entries, sets and image records the other
// steps read, and check_images() collects the digests that find_same_content() groups.
void CatalogueCheck::run() {
  check_files();
  compare_index();
  check_sets();
  check_images();
  find_same_content();
  check_file_index();
}

// A catalogue without the file index is whole; one that has it is checked
// as a file, and its lists against the library.
void CatalogueCheck::check_file_index() {
  const std::string name(kFileIndexName);
  if (!exists(name)) return;
  std::vector<unsigned long> numbers;
  // One call examines the file and gives the diskette numbers it has lists for.
  const FileSoundness s = FileIndex::examine(name, &numbers);
  const std::string remedy =
      "Restore a backup that has it (olvd backup --list, olvd restore BACKUP), or set it aside and scan the "
      "images again with olvd scan --update.";
  if (!s.opens()) {
    add(Kind::file, name + " " + (s.open_status == "39" ? "is not a file index of its layout" : "cannot be opened") +
                        ": " + status_words(s.open_status, printable(s.open_error)) + ".  " + remedy);
    return;
  }
  if (!s.damage.empty()) {
    add(Kind::file, name + " is damaged (" + printable(s.damage.front()) + (s.damage.size() > 1 ? ", and more" : "") +
                        ").  " + remedy);
    return;
  }
  if (!s.unreadable.empty()) {
    add(Kind::file, name + " cannot be read to its end: " + printable(s.unreadable) + ".  " + remedy);
    return;
  }
  // Reached when the file opens, shows no damage and could be read to its end; otherwise the row
  // count in the report stays as it was.
  file_index_sound_ = true;
  file_rows_ = s.records;
  // Without the whole library a number that is not in `numbers_` proves nothing, so no list is
  // called an orphan.
  if (!library_read_) return;
  for (unsigned long n : numbers) {
    char digits[8];
    // The library's numbers are text of five digits, so 42 is looked up as "00042". The search
    // needs `numbers_` sorted, which check_files() has done.
    std::snprintf(digits, sizeof digits, "%05lu", n);
    if (!std::binary_search(numbers_.begin(), numbers_.end(), std::string(digits))) {
      // Kept as a number too, beside the finding, which is only text.
      orphan_file_lists_.push_back(n);
      add(Kind::files_orphan, digits);
    }
  }
}

// The library and the index are each read once, on two threads: the row
// check of the file service hands over every record as it checks it.
void CatalogueCheck::check_files() {
  // Declared before the thread that fills it, and not to be touched until that thread is joined.
  // The index thread writes this and `actual_`; the checks of the library write `numbers_`,
  // `expected_`, `sets_` and the findings. Nothing is shared between them, so no lock is needed.
  FileSoundness index;
  const bool have_index = exists(std::string(kDiskXrf.name));
  Thread reading_index;
  reading_index.run([&] {
    if (have_index)
      index = examine_file(kDiskXrf, std::string(kDiskXrf.name), 5,
                           [this](std::string_view e) { actual_.push_back(entry_of(e)); });
  });
  FileSoundness library;
  const bool have_library = exists(std::string(kDiskLib.name));
  if (have_library) {
    // Must end with this block: its destructor waits for the last record, and the lines after it
    // read what take_record() has filled.
    RecordHandoff checking([this](std::string_view r) { take_record(r); });
    library = examine_file(kDiskLib, std::string(kDiskLib.name), 5, [&](std::string_view r) { checking.give(r); });
  }
  // Both report_file() calls add findings, and must come after the join and after the block above,
  // when no other thread is adding any.
  reading_index.join();
  report_file(kDiskLib, have_library, library);
  report_file(kDiskXrf, have_index, index);
  // Read to the end is enough here, sound is not asked for: a library with damage or bad key
  // columns is still compared as far as its records were handed over without a read error.
  library_read_ = have_library && library.opens() && library.unreadable.empty();
  index_read_ = have_index && index.opens() && index.unreadable.empty();
  // A library that does not open is a finding already; this is for one that opened and stopped
  // part way.
  if (have_library && library.opens() && !library_read_)
    not_checked_.push_back("the library beyond the record that could not be read");
  // In the order of their bytes, also where a row's key columns are not
  // (the library is read in key order, so mostly they are already).
  if (!std::is_sorted(numbers_.begin(), numbers_.end())) std::sort(numbers_.begin(), numbers_.end());
  // By all 22 bytes, so that entries with the same key stand together and the lowest type leads
  // them; compare_index() takes the first of each group.
  std::sort(expected_.begin(), expected_.end(), entry_bytes_less);
  // By the key alone, and stable, so entries with the same key keep the order of the file. The
  // test first costs one pass and mostly saves the sort.
  if (!std::is_sorted(actual_.begin(), actual_.end(), entry_key_less))
    std::stable_sort(actual_.begin(), actual_.end(), entry_key_less);

  FileSoundness images;
  images_present_ = exists(std::string(kDiskImg.name));
  if (images_present_)
    images = examine_file(kDiskImg, std::string(kDiskImg.name), 5, [this](std::string_view r) {
      // The record is made in its place and the bytes copied into it, since check_images() needs
      // them after the reading is over.
      images_.emplace_back();
      images_.back().assign(r);
    });
  report_file(kDiskImg, images_present_, images);
  images_read_ = images_present_ && images.opens() && images.unreadable.empty();
}

// Turns what the examination found into one finding at most, the gravest first: not there, not
// opened, damaged, not readable to its end, bad rows. It also sets the flags that
// index_out_of_step() and compare_index() go by.
void CatalogueCheck::report_file(const IndexedFileSpec& spec, bool present, const FileSoundness& s) {
  const std::string name(spec.name);
  const bool library = name == kDiskLib.name, index = name == kDiskXrf.name;
  const std::string remedy = index ? "olvd check --repair (or OLVDXREF) rebuilds it from the library."
                             : library
                                 ? "Restore the newest sound backup (olvd backup --list, olvd restore BACKUP)."
                                 : "Restore a backup that has it (olvd backup --list, olvd restore BACKUP), "
                                   "or set it aside and scan the images again.";
  // Returns before the flags for opening and soundness are set, so for a missing file these keep
  // their first values.
  if (!present) {
    if (spec.name == kDiskImg.name) return;  // a catalogue without image records is whole
    add(Kind::file, name + " is missing.  " + remedy);
    if (index) index_missing_ = true;
    return;
  }
  if (library) library_opens_ = s.opens();
  if (index) index_opens_ = s.opens();
  // Neither a file in use nor one at a path too long for SQLite is damaged:
  // nothing is to be restored.
  if (!s.opens() && locked_by_another_program(s.open_error)) {
    add(Kind::file, name + " is locked by another program, which was waited for (the file is not damaged): " +
                        printable(s.open_error) + ".  Check again when that program is done.");
  } else if (!s.opens() && s.open_error.find("the path is too long") != std::string::npos) {
    add(Kind::file, name + " cannot be opened because the path is too long: " + printable(s.open_error) +
                        ".  Move the catalogue to a directory with a shorter path (nothing is damaged).");
  } else if (!s.opens()) {
    const char* what = s.open_status == "39" ? "is not a catalogue file of its layout"
                       : s.open_status == "37" ? "may not be read"
                                               : "cannot be opened (damaged or cut short)";
    add(Kind::file, name + " " + what + ": " + status_words(s.open_status, printable(s.open_error)) + ".  " + remedy);
  } else if (!s.damage.empty()) {
    std::string what = name + " is damaged (" + printable(s.damage.front());
    if (s.damage.size() > 1) what += ", and more";
    add(Kind::file, what + ").  " + remedy);
  } else if (!s.unreadable.empty()) {
    add(Kind::file, name + " cannot be read to its end: " + printable(s.unreadable) + ".  " + remedy);
  } else if (s.bad_rows > 0) {
    std::string keys;
    for (const std::string& k : s.bad_row_keys) keys += (keys.empty() ? "" : ", ") + printable(k);
    add(Kind::file, name + " has " + std::to_string(s.bad_rows) +
                        (s.bad_rows == 1 ? " record" : " records") +
                        " whose key columns are not its bytes (key " + keys + "): the file was changed "
                        "outside the programs.  " + remedy);
  }
  if (library) library_sound_ = s.sound();
  if (index) index_sound_ = s.sound();
  if (spec.name == kDiskImg.name) images_sound_ = s.sound();
}

// Called once for each record of the library, on the thread of RecordHandoff when there is one.
// Until that has finished, nothing else may use what is filled here.
void CatalogueCheck::take_record(std::string_view bytes) {
  LibRecord r;
  r.assign(bytes);
  // Taken down even when the number is not a valid one, so that its index entries are not called
  // orphans as well.
  numbers_.emplace_back(r.get(lib_number));
  // What the index ought to hold is worked out from the record itself, by the same rule for every
  // record.
  for (const XrfRecord& e : index_entries_of(r)) expected_.push_back(entry_of(e.bytes()));
  check_record_fields(r);
}

void CatalogueCheck::check_record_fields(const LibRecord& r) {
  const std::string_view number = r.get(lib_number);
  const std::string n = session_.out_text(number);
  // "00000" and "12A45" are both reported; the number is parsed only once it is known to be all
  // digits.
  if (!all_digits(number) || parse_digits(number) == 0)
    add(Kind::number_outside, "\"" + n + "\" (usage line 1: " + word_text(r.get(lib_usage_1)) + ")");
  // 00/00/00 (or nothing at all, for the last update) is no date: not a
  // wrong one.
  for (const auto& [field, what] : {std::pair{lib_date, "date"}, std::pair{lib_last_update, "last update"}})
    if (!no_date(r.get(field)) && trimmed(r.get(field)) != "" && iso_date(r.get(field)).empty())
      add(Kind::date_not_a_date, n + ": " + what + " \"" + session_.out_text(slashed_date(r.get(field))) + "\"");
  // Used twice: the primary word is held to it, and below it names the set the diskette belongs
  // to.
  const std::string first = first_word(r.get(lib_usage_1));
  if (r.get(lib_primary_word) != first)
    add(Kind::primary_not_first,
        n + ": primary word " + word_text(r.get(lib_primary_word)) + ", usage line 1 begins " + word_text(first));
  unsigned long member = 0, total = 0;
  // "1of1" is a diskette on its own, not a set.
  if (parse_volume(r.get(lib_volume), member, total) && total > 1) {
    // "5of4" and "0of4" are reported here and kept out of `sets_`, so check_sets() sees members
    // from 1 to the total.
    if (member == 0 || member > total) {
      add(Kind::set_member_beyond, n + ": volume " + word_text(r.get(lib_volume)) + " in box " +
                                       word_text(r.get(lib_box)));
      return;
    }
    // A set has no name of its own: box, total and first word together stand for it. "2of4" in box
    // A1 with the word DOS goes to member 2 of (A1, 4, DOS). Two sets alike in all three fall
    // together and show as repeated members.
    sets_[SetName{std::string(r.get(lib_box)), total, first}][member].emplace_back(number);
  }
}

void CatalogueCheck::compare_index() {
  // Both sides must be complete, or each entry beyond the point where reading stopped would look
  // missing or orphaned. A missing index is a finding already and is not mentioned again.
  if (!library_read_ || !index_read_) {
    if (!index_missing_) not_checked_.push_back("the library against the index");
    return;
  }
  const std::vector<Entry>& actual = actual_;
  index_entries_ = actual.size();
  // Compares views, so that no string is made for each entry looked up.
  auto has_record = [&](std::string_view number) {
    return std::binary_search(numbers_.begin(), numbers_.end(), number,
                              [](std::string_view a, std::string_view b) { return a < b; });
  };
  auto describe = [&](const Entry& e) {
    const std::string_view entry(e.data(), e.size());
    return session_.out_text(entry.substr(16, 5)) + " " + word_text(entry.substr(0, 16));
  };
  // Without the type: the same word and number under another type is then one finding of a wrong
  // type, not a missing entry and a stale one.
  auto key_order = [](const Entry& a, const Entry& b) { return entry_order<21>(a, b); };
  std::size_t i = 0, j = 0;
  // Both lists are in key order and are walked together; the side with the smaller key has an
  // entry the other lacks. Expected A, C against actual A, B: A matches, B is extra, and with the
  // index used up C is missing.
  while (i < expected_.size() || j < actual.size()) {
    // A list that has run out counts as the larger one, so the rest of the other is worked off.
    const int order = i == expected_.size() ? 1
                      : j == actual.size()  ? -1
                                            : key_order(expected_[i], actual[j]);
    if (order < 0) {
      add(Kind::entry_missing, describe(expected_[i]) + " (" + type_name(expected_[i][21]) + ")");
      // A word the diskette holds in several places gives several entries with one key; one
      // finding is enough, with the type of the first.
      for (++i; i < expected_.size() && key_order(expected_[i], expected_[i - 1]) == 0;) ++i;
    } else if (order > 0) {
      const Entry& a = actual[j++];
      if (is_placeholder(a)) continue;
      // The number tells the two cases apart: the diskette is there but has lost the word, or the
      // diskette itself is gone.
      if (has_record(std::string_view(a.data() + 16, 5)))
        add(Kind::entry_stale, describe(a) + " (" + type_name(a[21]) + ")");
      else
        add(Kind::entry_orphan, describe(a) + " (" + type_name(a[21]) + ")");
    } else {
      const Entry& a = actual[j++];
      // The first of its group, so the lowest type: a word that is both primary and secondary is
      // expected as primary. The reference stays good while `i` moves on, as the list itself is
      // not changed.
      const Entry& x = expected_[i];
      for (++i; i < expected_.size() && key_order(expected_[i], x) == 0;) ++i;
      if (a[21] != x[21] && !is_placeholder(a))
        add(Kind::entry_wrong_type, describe(a) + " is indexed as " + type_name(a[21]) + ", the diskette has it as " +
                                        type_name(x[21]));
    }
  }
}

void CatalogueCheck::check_sets() {
  for (const auto& [set, members] : sets_) {
    std::string name = "box " + word_text(set.box) + ", " + word_text(set.word) + " of " + std::to_string(set.total);
    std::string have, missing;
    for (const auto& [member, numbers] : members)
      for (const std::string& n : numbers)
        have += (have.empty() ? "" : ", ") + session_.out_text(n) + " " + std::to_string(member) + "of" +
                std::to_string(set.total);
    // Goes on counting after ten are named: with 1of15 alone on file, 2of15 to 11of15 are named
    // and " and 4 more" follows.
    std::size_t missing_count = 0;
    for (unsigned long m = 1; m <= set.total; ++m) {
      if (members.count(m)) continue;
      if (++missing_count <= 10) missing += (missing.empty() ? "" : ", ") + std::to_string(m) + "of" + std::to_string(set.total);
    }
    if (missing_count > 10) missing += " and " + std::to_string(missing_count - 10) + " more";
    if (missing_count > 0) add(Kind::set_member_missing, name + ": " + missing + " missing (on file: " + have + ")");
    for (const auto& [member, numbers] : members) {
      // One diskette for a member is as it should be; two or more are listed together in one line.
      if (numbers.size() < 2) continue;
      std::string on;
      for (const std::string& n : numbers) on += (on.empty() ? "" : ", ") + session_.out_text(n);
      add(Kind::set_member_repeated, name + ": " + std::to_string(member) + "of" + std::to_string(set.total) + " on " + on);
    }
  }
}

void CatalogueCheck::check_images() {
  // No image file is no fault; the record count then stays as it was.
  if (!images_present_) return;
  if (!images_read_) not_checked_.push_back("the image records beyond the one that could not be read");
  const std::vector<ImgRecord>& records = images_;
  image_records_ = records.size();
  Progress progress(session_, "digesting images", records.size());
  std::size_t done = 0;
  for (const ImgRecord& image : records) {
    const std::string number(image.get(img_number));
    const std::string path = trimmed(image.get(img_path));
    const std::string digest = lower(trimmed(image.get(img_sha256)));
    // Asked only with the whole library at hand. An orphan record still has its path and digest
    // checked below.
    if (library_read_ && !std::binary_search(numbers_.begin(), numbers_.end(), number)) {
      add(Kind::image_orphan, session_.out_text(number) + " " + printable(path));
      orphan_images_.push_back(number);
    }
    // The recorded digest, not one computed now, so copies are found without reading any image.
    if (!digest.empty()) digests_.emplace(digest, number);
    std::string member;
    if (!path.empty() && !exists(archive_of(path, member)))
      add(Kind::image_path_missing, session_.out_text(number) + " " + printable(path));
    else if (digest_images_ && !path.empty())
      check_image_fixity(number, path, digest, trimmed(image.get(img_file_system)));
    // When images are digested, check_sectors() notes the faults from the reading itself; here
    // they come from what the scan kept, so they are not told twice.
    if (!digest_images_)
      if (const SectorsRow* kept = stored_sectors(number)) note_sector_faults(number, path, *kept);
    progress.step(++done);
  }
  progress.finish();
}

void CatalogueCheck::check_image_fixity(const std::string& number, const std::string& path, const std::string& digest,
                                        const std::string& file_system) {
  // Nothing to compare with: it goes under "Not checked" and does not count as digested.
  if (is_directory(path) || digest.empty()) {
    not_checked_.push_back("the content of " + session_.out_text(number) + " at " + printable(path) +
                           " (a directory, not an image)");
    return;
  }
  std::string now, error, member;
  const std::string archive = archive_of(path, member);
  std::vector<FileRow> rows;  // the diskette's files as scanned, digested again below
  const bool with_files = file_rows_of(number, rows);
  if (!member.empty()) {
    // The image is digested as the scan digested it, unpacked in memory.
    std::vector<FoundMedium> found;
    // Tells a member that is not in the archive from one that is there but was refused; each has
    // its own message.
    bool seen = false;
    if (read_media(archive, std::time(nullptr), found, error)) {
      for (const FoundMedium& f : found)
        if (cp437_name(f.member) == member) {
          seen = true;
          now = f.medium.sha256;
          if (!f.refused.empty()) error = f.refused;
          // Only for an image with the recorded digest: a changed one is reported as changed, and
          // its sectors would add nothing.
          if (now == digest) check_sectors(number, path, f);
          // Done also when the digest of the whole image differs, so that the report names the
          // files that changed.
          if (with_files && !now.empty()) check_file_digests(number, rows, f.medium);
        }
      if (!seen) error = "the archive holds no " + member;
    }
    // A member found but without a digest, such as a refused one, could not be read either.
    if (!seen || now.empty()) {
      add(Kind::image_unreadable, session_.out_text(number) + " " + printable(path) + ": " + error);
      return;
    }
  } else if (!check_image_file(number, path, digest, file_system, with_files ? &rows : nullptr, now, error)) {
    add(Kind::image_unreadable, session_.out_text(number) + " " + printable(path) + ": " + error);
    return;
  }
  // Counts each image whose digest was obtained, changed ones included.
  ++images_digested_;
  if (now != digest)
    add(Kind::image_changed, session_.out_text(number) + " " + printable(path) + ": recorded " + printable(digest) +
                                 ", now " + now);
}

// The sectors of an image read again whose digest is the one recorded:
// what they are now against what the scan kept (a scan before the sectors
// were kept, or of an image without any, kept nothing: nothing to compare),
// and their faults noted.
void CatalogueCheck::check_sectors(const std::string& number, const std::string& path, const FoundMedium& now) {
  const std::optional<SectorsRow> row = sectors_row(now);
  // Something kept and nothing found now is a change as well, told as "no sector marked".
  if (const SectorsRow* kept = stored_sectors(number); kept && (!row || *row != *kept))
    add(Kind::sectors_changed, session_.out_text(number) + " " + printable(path) + ": recorded " +
                                   printable(sectors_text_and_digest(*kept, 8)) + "; now " +
                                   (row ? printable(sectors_text_and_digest(*row, 8)) : std::string("no sector marked")));
  if (row) note_sector_faults(number, path, *row);
}

// The sectors an image marks as not read whole, as words.  A changed image
// is a finding of its own; its faults are not told.
void CatalogueCheck::note_sector_faults(const std::string& number, const std::string& path,
                                        const SectorsRow& sectors) {
  // A row may be kept for an image without faults; that is no note.
  if (sectors.bad + sectors.deleted + sectors.missing == 0) return;
  constexpr std::size_t kShown = 8;
  add(Kind::sector_faults,
      session_.out_text(number) + " " + printable(path) + ": " + printable(sectors_text(sectors, kShown)));
}

// The sectors' row the scan kept of a diskette; null when it kept none.
const SectorsRow* CatalogueCheck::stored_sectors(const std::string& number) {
  if (!stored_sectors_) {
    // Set before the reading, so that without a file index the map stays empty and the reading is
    // not tried again for each image.
    stored_sectors_.emplace();
    if (FileIndex* index = file_index())
      (void)index->each_sectors([this](unsigned long n, const SectorsRow& row) {
        stored_sectors_->emplace(n, row);
        return true;
      });
  }
  // Base 10 is named because of the leading zeros: "00042" must give 42 and not be taken as octal.
  const auto it = stored_sectors_->find(std::strtoul(number.c_str(), nullptr, 10));
  // The pointer stays good, since the map is not changed after its first filling.
  return it == stored_sectors_->end() ? nullptr : &it->second;
}

// The file index read through the library (opened on first use); null
// when it is not there or cannot be read (its own check says so).
FileIndex* CatalogueCheck::file_index() {
  if (!exists(std::string(kFileIndexName))) return nullptr;
  // Tried once. If opening or attaching fails, the host is dropped and `file_index_` stays, so
  // later calls come straight to the null below.
  if (!file_index_) {
    file_index_host_ = std::make_unique<IndexedFile>(kDiskLib);
    file_index_ = std::make_unique<FileIndex>(folded_path);
    if (!file_index_host_->open(OpenMode::input).ok() || !file_index_->attach(*file_index_host_).ok())
      file_index_host_.reset();
  }
  return file_index_host_ ? file_index_.get() : nullptr;
}

// The diskette's rows of the file index; false when it has none (or the
// file index is not there or cannot be read: its own check says so).
bool CatalogueCheck::file_rows_of(const std::string& number, std::vector<FileRow>& rows) {
  FileIndex* index = file_index();
  const unsigned long n = std::strtoul(number.c_str(), nullptr, 10);
  return index && index->rows_of(n, rows).ok() && !rows.empty();
}

// Each file of the rows with digests, found again on the medium read now:
// one whose digests differ, or that is no longer there, is a finding.
void CatalogueCheck::check_file_digests(const std::string& number, const std::vector<FileRow>& rows,
                                        const Medium& medium) {
  // Keyed by views of the paths in `medium`, which must outlive the map. Of two files with one
  // path the first is kept.
  std::map<std::string_view, const FileRow*> now;
  for (const FileRow& f : medium.files) now.emplace(f.path, &f);
  for (const FileRow& r : rows) {
    // A row without any digest has nothing to be held to, so its file is not looked for either.
    if (r.crc32.empty() && r.md5.empty() && r.sha1.empty() && r.sha256.empty()) continue;
    const auto it = now.find(r.path);
    if (it == now.end()) {
      add(Kind::files_changed, session_.out_text(number) + " " + printable(r.path) + ": no longer on the image");
      continue;
    }
    const FileRow& f = *it->second;
    std::string differ;
    // In each pair the recorded digest comes first and the one read now second; the second name is
    // not used.
    const std::pair<const char*, const std::string*> digests[][2] = {
        {{"crc32", &r.crc32}, {"", &f.crc32}}, {{"md5", &r.md5}, {"", &f.md5}},
        {{"sha1", &r.sha1}, {"", &f.sha1}},    {{"sha256", &r.sha256}, {"", &f.sha256}}};
    // Only digests that were recorded count: a row with nothing but an md5 is compared by that
    // alone. One recorded and not there now counts as different.
    for (const auto& d : digests)
      if (!d[0].second->empty() && *d[0].second != *d[1].second) differ += (differ.empty() ? "" : ", ") + std::string(d[0].first);
    if (!differ.empty())
      add(Kind::files_changed, session_.out_text(number) + " " + printable(r.path) + ": " + differ +
                                   " not as recorded (recorded sha256 " + hex_of(r.sha256).substr(0, 16) +
                                   "..., now " + hex_of(f.sha256).substr(0, 16) + "...)");
  }
}

// An image that is a file of its own, its digest into `now`.  A container,
// or an image whose files (`rows`) or sectors the scan kept, is read as the
// scan read it, once: the digest is that reading's, the files' digests are
// held to `rows`, and the sectors (a container's, or a raw image's own
// marks, a D64's error bytes) to what was kept.  Only when it cannot be so
// read is it digested as a plain file.  False with `error` when it cannot
// be read at all.
bool CatalogueCheck::check_image_file(const std::string& number, const std::string& path, const std::string& digest,
                                      const std::string& file_system, const std::vector<FileRow>* rows,
                                      std::string& now, std::string& error) {
  const bool container = is_container(file_system);
  // Whether the image has to be read for its contents beyond the digest. A container's sectors are
  // left out here, as they are checked separately below.
  const bool wanted = rows || (!container && stored_sectors(number));
  std::vector<FoundMedium> found;
  std::string why;
  // The order of the tests saves work: a plain image with no files or sectors kept is not read as
  // a medium at all. An archive, or more than one medium, does not count as a single image.
  const bool single = (container || wanted) && read_media(path, std::time(nullptr), found, why) &&
                      found.size() == 1 && found[0].member.empty() && found[0].refused.empty();
  std::uint64_t bytes = 0;
  if (single && !found[0].medium.sha256.empty())
    now = found[0].medium.sha256;
  else if (!digest_file(path, now, bytes, error))
    return false;
  // Before the return below, since a container without file rows still has its sectors to compare.
  if (container && single && found[0].medium.sha256 == digest) check_sectors(number, path, found[0]);
  if (!wanted) return true;
  if (!single) {
    not_checked_.push_back("the files of " + session_.out_text(number) + " at " + printable(path) + " (" +
                           printable(why.empty() ? "not read as a single image" : why) + ")");
    // Still true: the digest was obtained and can be compared; what could not be compared stands
    // under "Not checked".
    return true;
  }
  if (rows) check_file_digests(number, *rows, found[0].medium);
  // Containers were done above, so no image has its sectors compared twice.
  if (!container && found[0].medium.sha256 == digest) check_sectors(number, path, found[0]);
  return true;
}

void CatalogueCheck::find_same_content() {
  for (auto it = digests_.begin(); it != digests_.end();) {
    // Equal digests stand side by side in the map, so each run ends where the next digest begins.
    // A run of one is a diskette without a copy.
    auto end = digests_.upper_bound(it->first);
    if (std::distance(it, end) > 1) {
      std::string numbers;
      for (auto k = it; k != end; ++k) numbers += (numbers.empty() ? "" : ", ") + session_.out_text(k->second);
      add(Kind::same_content, numbers + " (digest " + printable(it->first.substr(0, 16)) + "...)");
    }
    it = end;
  }
}

void CatalogueCheck::write_report(std::FILE* out) const {
  // Two passes over the table, so that all findings come before the first note.
  for (const bool notes : {false, true}) {
    if (notes && note_count() > 0) std::fprintf(out, "Notes (nothing here needs doing):\n\n");
    for (const KindText& k : kKinds) {
      auto it = findings_.find(k.kind);
      if (it == findings_.end() || k.note != notes) continue;
      const std::vector<std::string>& items = it->second;
      std::fprintf(out, "%s (%zu):\n", k.heading, items.size());
      for (std::size_t i = 0; i < items.size() && i < kItemsShown; ++i) std::fprintf(out, "  %s\n", items[i].c_str());
      if (items.size() > kItemsShown) std::fprintf(out, "  ... and %zu more\n", items.size() - kItemsShown);
      // A kind whose items each say what to do has an empty remedy and gets no line.
      if (*k.remedy) std::fprintf(out, "  %s%s\n", notes ? "" : "What to do: ", k.remedy);
      std::fputc('\n', out);
    }
  }
  for (const std::string& n : not_checked_) std::fprintf(out, "Not checked: %s.\n", n.c_str());
  // The diskettes counted are the library records read, which are fewer than it holds when reading
  // stopped early.
  std::string counts = std::to_string(numbers_.size()) + " diskettes, " + std::to_string(index_entries_) +
                       " index entries, " + std::to_string(image_records_) + " image records";
  if (exists(std::string(kFileIndexName))) counts += ", " + std::to_string(file_rows_) + " files listed";
  if (digest_images_)
    counts += ", " + std::to_string(images_digested_) + " images digested again";
  else if (image_records_ > 0)
    counts += " (the images not read: olvd check --images digests them again)";
  const std::size_t n = finding_count(), notes = note_count();
  // Reads for example "2 findings, 1 note: 120 diskettes, ...".
  std::string said = n == 0 ? "No findings" : std::to_string(n) + (n == 1 ? " finding" : " findings");
  if (notes > 0) said += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
  std::fprintf(out, "%s: %s.\n", said.c_str(), counts.c_str());
  std::fflush(out);
}

}  // namespace olvd::cli

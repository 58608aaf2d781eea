// olvd import FILE [--replace | --merge [--update]] [--dry-run] [--map M]
// [--date-order O] [--wrap] [--as-given]: diskettes from a CSV, TSV or
// JSON file or the first sheet of an .xlsx or .ods file (an export, a
// spreadsheet, a file written by hand) into the catalogue.
//
// Every row is checked before anything is kept: with any bad row, each is
// named with its line, column and reason, and the catalogue is left as it
// was (exit 2).
//   --replace  builds a new DISK-LIB and DISK-XRF (with the key-word
//              entries the rebuild writes) and, with image columns,
//              DISK-IMG, as output opens, and a new DISK-FIL of the
//              file's files when the catalogue has one, and puts them in
//              place together only when all are whole, after a backup of the catalogue
//              as it is (the command that undoes the import is said at
//              the end); a library that held records is also kept aside
//              as DISK-LIB.DAT.replaced-YYYYMMDD-HHMMSS.  A file that
//              would drop more than half of the diskettes on file is asked
//              about on a terminal, and refused without one unless --yes.
//   --merge    (the default) adds the diskettes whose numbers are new, each
//              with its key-word upkeep, all in one transaction over the
//              files; a number on file with other content is reported and
//              left as it is, or with --update replaced as a change
//              replaces it (columns the file lacks keep what is on file).
// A JSON object's "files" (as export writes them) are the diskette's rows
// of the file index, written with its record; an object without them
// leaves a diskette's rows as they are under --merge --update.
// A kill at any moment leaves the catalogue as it was or wholly imported.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/diskette_changes.h"
#include "catalogue/file_names.h"
#include "catalogue/key_words.h"
#include "olvd/backups.h"
#include "olvd/commands.h"
#include "olvd/image_text.h"
#include "olvd/import_rows.h"
#include "olvd/input_text.h"
#include "olvd/output_file.h"
#include "olvd/record_from_text.h"
#include "olvd/record_text.h"
#include "olvd/sheet_damage.h"
#include "platform/file_service/file_index.h"
#include "platform/file_service/file_set.h"
#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

struct ImportOptions {
  std::string file;
  bool replace = false, merge = false, update = false, dry_run = false, yes = false;
  std::string map;
  DateOrder date_order = DateOrder::unset;
  bool wrap = false;
  // Values taken as the file gives them, whatever a spreadsheet may have
  // done to them.  (The one switch of this kind: stored dates that are no
  // dates go with it too: any six digits.)
  bool as_given = false;
  std::optional<InputEncoding> input_encoding;  // --input-encoding
  bool substitute = false;
  std::string errors;  // --errors FILE
};

// The refused rows named on standard error; --errors FILE has them all.
constexpr std::size_t kRefusedRowsShown = 50;

// The names the new files of --replace are built under, beside their places.
constexpr const char* kNewSuffix = ".import";

struct Counts {
  std::size_t added = 0, updated = 0, left_alone = 0, refused = 0;
  std::size_t substituted = 0;  // characters put as "?" (--substitute)
};

// A row made into a record (and an image record when it has image data).
struct Diskette {
  LibRecord record;
  std::optional<ImgRecord> image;
  std::optional<std::vector<FileRow>> files;  // when the row lists them
  std::optional<SectorsRow> sectors;          // with them, when the row has them
  unsigned long number = 0;
};

// The file index --replace builds beside DISK-FIL.DAT: written in one
// transaction on a connection of its own (a scratch file hosts it, since
// the new library is an output and takes no attached writes), committed
// whole before it is put in place with the other files.
class NewFileIndex {
 public:
  bool open(const std::string& path) {
    path_ = path;
    host_.set_path(path + ".host");
    std::string why;
    FileStatus s = FileIndex::create(path, why);
    if (!s.ok()) return failed(why);
    if (!(s = host_.open(OpenMode::output)).ok() || !(s = host_.close()).ok() ||
        !(s = host_.open(OpenMode::update)).ok())
      return failed(status_words(s, host_.last_error()));
    if (!(s = index_.attach(host_, path)).ok()) return failed(index_.last_error());
    if (!(s = host_.begin()).ok()) return failed(status_words(s, host_.last_error()));
    open_ = true;
    return true;
  }
  bool is_open() const { return open_; }
  FileStatus put(unsigned long number, const std::vector<FileRow>& rows, const SectorsRow* sectors) {
    FileStatus s = index_.replace_rows(number, rows);
    if (s.ok() && sectors) s = index_.replace_sectors(number, sectors);
    if (!s.ok()) error_ = std::string(kFileIndexName) + " cannot be written: " + printable(index_.last_error());
    return s;
  }
  bool finish() {
    FileStatus s = host_.commit();
    if (!s.ok()) return failed(status_words(s, host_.last_error()));
    close_host();
    return true;
  }
  void abandon() {
    if (host_.in_transaction()) host_.rollback();
    close_host();
  }
  const std::string& error() const { return error_; }

 private:
  bool failed(const std::string& why) {
    error_ = std::string(kFileIndexName) + " cannot be built: " + printable(why);
    abandon();
    return false;
  }
  void close_host() {
    index_.detach();
    if (host_.is_open()) (void)host_.close();
    if (!path_.empty()) ::unlink(host_.path().c_str());
    open_ = false;
  }

  std::string path_;
  IndexedFile host_{kDiskImg};
  FileIndex index_{folded_path};
  bool open_ = false;
  std::string error_;
};

std::string shown_value(const std::string& value) {
  std::string v = value.size() > 60 ? value.substr(0, 57) + "..." : value;
  return "\"" + printable(v) + "\"";
}

class Import {
 public:
  Import(Session& session, const ImportOptions& options)
      : session_(session), options_(options), first_line_(100000, 0) {}

  int run() {
    if (options_.replace && (options_.merge || options_.update))
      return usage("--replace cannot go with --merge or --update");
    std::string why;
    if (!rows_.set_map(options_.map, why)) return usage(why);
    // --encoding cp437 before the command reads a CSV or TSV file as it
    // writes one; JSON is UTF-8 whatever the encoding, and a sheet's text
    // is its own.
    const InputEncoding implied =
        session_.encoding == Encoding::cp437 ? InputEncoding::cp437 : InputEncoding::automatic;
    const InputEncoding asked = options_.input_encoding.value_or(implied);
    const std::string errors = absolute_path(options_.errors);
    if (!rows_.open(absolute_path(options_.file), asked, options_.input_encoding.value_or(InputEncoding::automatic)))
      return fail(rows_.error());
    if (!session_.enter_catalogue()) return kFailure;
    // In the catalogue directory, so that no name of the list reaches a
    // file of the catalogue.
    if (!errors.empty() && !errors_.open(errors)) return fail(errors_.error());
    const int status = options_.replace ? replace() : merge();
    return finish_errors(status);
  }

 private:
  // --- rows to diskettes ---------------------------------------------------

  // Names the refusal: on standard error for the first rows refused, in
  // the --errors file for every one.
  void refuse(long line, const std::string& column, const std::string& why) {
    if (line != last_refused_line_) {
      last_refused_line_ = line;
      ++refused_rows_;
    }
    std::string text = std::string(rows_.place()) + " " + std::to_string(line);
    if (!column.empty()) text += ", " + column;
    text += ": " + why;
    if (refused_rows_ <= kRefusedRowsShown) session_.say("import: " + text);
    if (errors_.file()) std::fprintf(errors_.file(), "%s\n", text.c_str());
  }

  // The refused rows not named, and the --errors file put in place.
  int finish_errors(int status) {
    if (refused_rows_ > kRefusedRowsShown)
      session_.say("import: and " + std::to_string(refused_rows_ - kRefusedRowsShown) + " more refused " +
                   (refused_rows_ - kRefusedRowsShown == 1 ? "row" : "rows") +
                   (errors_.file() ? " (all are in " + printable(options_.errors) + ")"
                                   : " (--errors FILE lists them all)"));
    if (errors_.file() && !errors_.commit()) {
      session_.say("import: " + errors_.error());
      return kFailure;
    }
    return status;
  }

  // The row's number, or false after naming the row.
  bool number_of(const Row& row, unsigned long& number) {
    const std::optional<std::string>& v = row.values[kNumberColumn];
    std::string why;
    if (!parse_number_text(v ? *v : std::string(), number, why)) {
      refuse(row.line, "number", (v && !v->empty() ? shown_value(*v) + " " : std::string()) + why);
      return false;
    }
    if (first_line_[number] != 0) {
      refuse(row.line, "number",
             shown_value(*v) + " is also on " + rows_.place() + " " + std::to_string(first_line_[number]));
      return false;
    }
    first_line_[number] = row.line;
    return true;
  }

  // Builds the diskette of `row` over `base` (a blank record, or the one on
  // file for --update): the columns the row has replace what is there.
  bool build(const Row& row, const LibRecord& base, const ImgRecord* base_image, Diskette& d) {
    bool ok = true;
    d.record = base;
    const auto& names = import_columns();
    std::string cp437, why;
    std::string usage[6];
    bool usage_read = true;
    for (std::size_t c = 0; c < kRecordColumnCount; ++c) {
      if (!row.values[c]) continue;
      const bool usage_line = c >= kUsage1Column && c < kUsage1Column + 6;
      if (!cp437_of_input(*row.values[c], options_.substitute, cp437, counts_.substituted, why)) {
        refuse(row.line, names[c], shown_value(*row.values[c]) + " " + why);
        ok = usage_read = false;
      } else if (usage_line) {
        usage[c - kUsage1Column] = cp437;  // put once all six are known
      } else if (!put_record_column(d.record, c, cp437, dates_, why)) {
        refuse(row.line, names[c], shown_value(*row.values[c]) + " " + why);
        ok = false;
      }
    }
    if (usage_read && !put_usage(row, usage, d.record)) ok = false;
    // The primary word follows usage line 1, as the form keeps it, unless
    // the file says what it is: an empty one (or blanks alone) is the rule's.
    const std::optional<std::string>& primary = row.values[kPrimaryWordColumn];
    const bool primary_blank = primary && primary->find_first_not_of(' ') == std::string::npos;
    if ((!primary && row.values[kUsage1Column]) || primary_blank)
      d.record.put_text(lib_primary_word, first_word(d.record.get(lib_usage_1)));
    set_date_key(d.record);

    d.files = row.files;
    d.sectors = row.sectors;
    d.image.reset();
    bool image_data = false;
    for (std::size_t c = kRecordColumnCount; c < names.size(); ++c)
      image_data = image_data || (row.values[c] && !row.values[c]->empty());
    if (!image_data) return ok;
    ImgRecord image;
    set_up_blank(image);
    if (base_image) image = *base_image;
    for (std::size_t c = kRecordColumnCount; c < names.size(); ++c) {
      const std::optional<std::string>& v = row.values[c];
      if (!v) continue;
      if (!cp437_of_input(*v, options_.substitute, cp437, counts_.substituted, why) ||
          !put_image_column(image, c - kRecordColumnCount, cp437, why)) {
        refuse(row.line, names[c], shown_value(*v) + " " + why);
        ok = false;
      }
    }
    image.put_text(img_number, d.record.get(lib_number));
    // The scan's own figures (files, bytes used, scan date) stay when the
    // image is the same one.
    if (base_image && base_image->get(img_sha256) != image.get(img_sha256)) {
      ImgRecord fresh;
      set_up_blank(fresh);
      for (Field f : {img_number, img_sha256, img_bytes, img_file_system, img_volume_label, img_path})
        fresh.put_text(f, image.get(f));
      image = fresh;
    }
    d.image = image;
    return ok;
  }

  // The usage lines of the row (the others as on `r`), wrapped onto the
  // next empty lines for a whole usage text or with --wrap.
  bool put_usage(const Row& row, std::string (&lines)[6], LibRecord& r) {
    bool any = false;
    for (int i = 0; i < 6; ++i) {
      if (row.values[kUsage1Column + i]) any = true;
      else lines[i] = trimmed(r.get(lib_usage_line(i + 1)));
    }
    if (!any) return true;
    const auto& names = import_columns();
    if (rows_.usage_whole() || options_.wrap) {
      int bad = 0;
      std::string why;
      if (!wrap_usage_lines(lines, bad, why)) {
        const std::size_t c = kUsage1Column + static_cast<std::size_t>(bad - 1);
        refuse(row.line, rows_.usage_whole() ? "usage" : names[c],
               shown_value(text_of_cp437(row.values[c] ? *row.values[c] : lines[bad - 1])) + " " + why);
        return false;
      }
    }
    bool ok = true;
    for (int i = 0; i < 6; ++i) {
      std::string why;
      const std::size_t c = kUsage1Column + static_cast<std::size_t>(i);
      if (!put_record_column(r, c, lines[i], dates_, why)) {
        refuse(row.line, names[c],
               shown_value(row.values[c] ? *row.values[c] : text_of_cp437(lines[i])) + " " + why +
                   " (--wrap puts the rest on the next empty usage lines)");
        ok = false;
      }
    }
    return ok;
  }

  // The row's values that only a spreadsheet's reformatting explains,
  // each named; true when it has none.  Against the diskette on file when
  // there is one to compare with, else the error values only.
  bool unchanged_by_spreadsheet(const Row& row, const LibRecord* on_file, const LibRecord& r) {
    static constexpr std::size_t kTextColumns[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15};
    bool ok = true;
    for (std::size_t c : kTextColumns) {
      if (!row.values[c]) continue;
      const Field f = record_field(c);
      const std::string_view bytes = without_trailing_blanks(r.get(f));
      // An error value begins with "#" or "E" (of Err:509), as a byte.
      if (!on_file && (bytes.empty() || (bytes[0] != '#' && bytes[0] != 'E'))) continue;
      const std::string given = text_of_cp437(bytes);
      const std::string old = on_file ? text_of_cp437(trimmed(on_file->get(f))) : std::string();
      std::string why = on_file ? spreadsheet_change(old, given)
                                : is_error_value(given) ? "is a spreadsheet's error value" : std::string();
      if (why.empty()) continue;
      refuse(row.line, import_columns()[c], shown_value(given) + " " + printable(why) + " (--as-given takes it)");
      ok = false;
    }
    return ok;
  }

  // The next row as a diskette; false at the end.  `valid` is false for a
  // row that was refused (and named).
  template <typename BaseOf>
  bool next_diskette(Diskette& d, bool& valid, BaseOf base_of) {
    Row& row = row_;
    if (!ahead_) ahead_.emplace(rows_);  // the file is read from here on while the records are written
    if (!ahead_->next(row)) return false;
    ++rows_read_;
    valid = false;
    if (!row.error.empty()) {
      refuse(row.line, "", row.error);
    } else if (number_of(row, d.number)) {
      LibRecord blank;
      set_up_blank(blank);
      const LibRecord* base = nullptr;
      const ImgRecord* base_image = nullptr;
      if (!base_of(d.number, base, base_image)) return false;
      valid = build(row, base ? *base : blank, base_image, d);
      if (valid && !options_.as_given) valid = unchanged_by_spreadsheet(row, compared_, d.record);
    }
    if (!valid) ++counts_.refused;
    return true;
  }

  // --- --replace -------------------------------------------------------------

  int replace() {
    for (const IndexedFileSpec* spec : {&kDiskLib, &kDiskXrf, &kDiskImg})
      ::unlink((file_behind(std::string(spec->name)) + kNewSuffix).c_str());  // left by a run killed before it ended
    ::unlink(new_file_index().c_str());
    ::unlink((new_file_index() + ".host").c_str());
    // A library that cannot be read is what a backup is brought back for:
    // it is replaced, and kept aside like any other.
    std::size_t old_records = 0;
    if (!count_records(kDiskLib, old_records)) {
      session_.say(options_.dry_run ? "import: the library DISK-LIB.DAT cannot be read; it would be replaced and kept aside"
                                    : "import: the library DISK-LIB.DAT cannot be read; it is replaced and kept aside");
      failed_ = false;
      old_library_unreadable_ = true;
    }
    IndexedFile old_images(kDiskImg);
    const FileStatus img_status = old_images.open(OpenMode::input);
    if (!img_status.ok() && img_status != "35")
      return fail("DISK-IMG.DAT cannot be opened: " + status_words(img_status, old_images.last_error()));
    const bool had_images = img_status.ok();

    IndexedFile lib(kDiskLib), xrf(kDiskXrf), img(kDiskImg);
    const bool with_images = rows_.has_image_columns() || had_images;
    if (!options_.dry_run) {
      for (IndexedFile* f : {&lib, &xrf, &img}) {
        if (f == &img && !with_images) continue;
        // Built beside the file it replaces: a link's target.
        f->set_path(file_behind(std::string(f->spec().name)) + kNewSuffix);
        if (FileStatus s = f->open(OpenMode::output); !s.ok())
          return abandon_all(lib, xrf, img,
                             std::string(f->spec().name) + " cannot be built: " + status_words(s, f->last_error()));
      }
    }

    if (!options_.dry_run && (rows_.has_files() || path_exists(file_behind(std::string(kFileIndexName)))) &&
        !new_files_.open(new_file_index()))
      return abandon_all(lib, xrf, img, new_files_.error());
    const std::size_t expected = expected_rows();
    Progress progress(session_, "import", expected);
    Diskette d;
    bool valid = false;
    ImgRecord old_image;
    // The diskettes of the library replaced, to hold the file's values to.
    IndexedFile old_lib(kDiskLib);
    const bool compare = !options_.as_given && old_records > 0 && old_lib.open(OpenMode::input).ok();
    LibRecord old_record;
    const auto base_of = [&](unsigned long number, const LibRecord*&, const ImgRecord*& base_image) {
      compared_ = nullptr;
      if (compare) {
        old_record.put_digits(lib_number, number);
        FileStatus s = old_lib.read(old_record);
        if (s.ok()) compared_ = &old_record;
        else if (s != "23") return read_failure(old_lib, s);
      }
      if (!had_images || !rows_.has_image_columns()) return true;
      set_up_blank(old_image);
      old_image.put_digits(img_number, number);
      FileStatus s = old_images.read(old_image);
      if (s.ok()) base_image = &old_image;
      else if (s != "23") return read_failure(old_images, s);
      return true;
    };
    while (next_diskette(d, valid, base_of)) {
      if (expected) progress.step(std::min(rows_read_, expected));
      if (!valid || counts_.refused > 0 || options_.dry_run) continue;
      ++counts_.added;
      FileStatus s = lib.write(d.record);
      for (const XrfRecord& e : index_entries_of(d.record))
        if (s.ok()) s = xrf.write(e);
      if (s.ok() && d.image) s = img.write(*d.image);
      const SectorsRow* sectors = d.sectors ? &*d.sectors : nullptr;
      if (s.ok() && d.files && (!d.files->empty() || sectors) && !(s = new_files_.put(d.number, *d.files, sectors)).ok())
        return abandon_all(lib, xrf, img, new_files_.error());
      if (!s.ok()) {
        IndexedFile& f = !lib.status().ok() ? lib : !xrf.status().ok() ? xrf : img;
        return abandon_all(lib, xrf, img, std::string(f.spec().name) + " cannot be written: " +
                                              status_words(s, f.last_error()));
      }
    }
    progress.finish();
    if (!rows_.error().empty()) return abandon_all(lib, xrf, img, rows_.error());
    if (failed_) return abandon_all(lib, xrf, img, "");
    if (counts_.refused > 0) {
      abandon_all(lib, xrf, img, "");
      return refused_summary();
    }
    const std::size_t dropped = dropped_diskettes();
    if (options_.dry_run) {
      counts_.added = rows_read_;
      session_.say("import (dry run, nothing changed): would add " + std::to_string(counts_.added) +
                   (old_records ? ", replacing the library of " + std::to_string(old_records) +
                                      (old_records == 1 ? " diskette" : " diskettes") + " (" +
                                      std::to_string(dropped) + " of them not in the file)"
                                : std::string()));
      return kSuccess;
    }
    if (!drop_agreed(dropped, old_records)) {
      abandon_all(lib, xrf, img, "");
      return kFailure;
    }
    // A catalogue without image columns keeps the image records of the
    // diskettes it still has.
    if (had_images && !rows_.has_image_columns()) {
      ImgRecord image;
      FileStatus s;
      while ((s = old_images.read_next(image)).ok()) {
        const unsigned long n = image.number(img_number);
        if (n < first_line_.size() && first_line_[n] != 0 && !(s = img.write(image)).ok()) break;
      }
      if (!s.end()) return abandon_all(lib, xrf, img, "DISK-IMG.DAT cannot be copied: " +
                                                         status_words(s, s.ok() ? img.last_error() : old_images.last_error()));
    }
    (void)old_images.close();
    return put_in_place(lib, xrf, img, old_records, had_images);
  }

  // Where --replace builds the file index that replaces DISK-FIL.DAT.
  static std::string new_file_index() { return file_behind(std::string(kFileIndexName)) + kNewSuffix; }

  // The file index comes to what the file says, in the same replacement as
  // the other files: a number the file gives to another diskette keeps no
  // file list of the one it replaces, and a diskette dropped leaves no
  // rows.  A catalogue without a file index is left without one; one
  // that held rows is kept aside as the library is.
  bool new_file_index_move(std::vector<FileMove>& moves) {
    const std::string place = file_behind(std::string(kFileIndexName));
    if (!new_files_.is_open()) return true;
    if (!new_files_.finish()) {
      fail(new_files_.error());
      return false;
    }
    take_mode_of(place, new_file_index());
    FileMove m{new_file_index(), place, ""};
    if (path_exists(place)) {
      const FileSoundness old = FileIndex::examine(place);
      if (!old.open_status.ok() || !old.unreadable.empty() || !old.damage.empty() || old.records > 0)
        m.aside = aside_name(place);
    }
    moves.push_back(m);
    return true;
  }

  // The diskettes on file that the file does not have.
  std::size_t dropped_diskettes() const {
    std::size_t dropped = 0;
    for (unsigned long n : on_file_) dropped += n >= first_line_.size() || first_line_[n] == 0;
    return dropped;
  }

  // A replacement that drops more than half of the diskettes on file goes
  // ahead only when the user says so: asked on a terminal, or --yes.
  bool drop_agreed(std::size_t dropped, std::size_t old_records) {
    if (options_.yes || dropped * 2 <= old_records) return true;
    const std::string what = "the file would drop " + std::to_string(dropped) + " of the " +
                             std::to_string(old_records) + " diskettes on file";
    const bool terminal = options_.file != "-" && ::isatty(STDIN_FILENO) == 1 && session_.errors_are_terminal();
    if (!terminal) {
      fail(what + "; nothing was changed (--yes replaces the catalogue all the same)");
      return false;
    }
    std::fprintf(stderr, "olvd: import: %s.  Replace the catalogue (a backup is made first)? (y/N) ", what.c_str());
    std::fflush(stderr);
    char answer[16] = {};
    if (!std::fgets(answer, sizeof answer, stdin) || (answer[0] != 'y' && answer[0] != 'Y')) {
      fail("nothing was changed");
      return false;
    }
    return true;
  }

  int put_in_place(IndexedFile& lib, IndexedFile& xrf, IndexedFile& img, std::size_t old_records, bool had_images) {
    // A real backup of the catalogue as it is, as a restore makes first, so
    // that one command undoes the replacement.
    char cwd[4096];
    const std::string catalogue = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    Backup before;
    const bool any = path_exists(std::string(kDiskLib.name)) || path_exists(std::string(kDiskXrf.name));
    std::string backup_error;
    if (any && !make_backup(catalogue + "/" + kDefaultBackups, catalogue, "before import --replace",
                            WhenNotSound::copy_as_is, session_, before, backup_error))
      return abandon_all(lib, xrf, img,
                         "nothing was imported: the backup of the catalogue as it is failed: " + printable(backup_error));
    std::vector<FileMove> moves;
    std::vector<IndexedFile*> built;
    for (IndexedFile* f : {&lib, &xrf, &img})
      if (f->is_open()) built.push_back(f);
    IndexedFile::close_together({&lib, &xrf, &img});  // the new files built at the same time
    for (IndexedFile* f : built) {
      if (FileStatus s = f->status(); !s.ok()) {
        const std::string why = std::string(f->spec().name) + " cannot be written: " + status_words(s, f->last_error());
        return abandon_all(lib, xrf, img, why);
      }
      FileMove m{f->path(), file_behind(std::string(f->spec().name)), ""};
      std::size_t held = 0;
      if (f == &lib) held = old_library_unreadable_ ? 1 : old_records;
      if (f == &img && had_images && !count_records(kDiskImg, held)) return abandon_all(lib, xrf, img, "");
      if (held > 0) m.aside = aside_name(m.to);
      moves.push_back(m);
    }
    if (!new_file_index_move(moves)) return abandon_all(lib, xrf, img, "");
    std::string error;
    if (!replace_together(moves, error)) {
      struct stat sb {};
      if (::lstat(kReplacementNote, &sb) == 0) {
        session_.say("import: the new files could not all be put in place (" + printable(error) +
                     "); the next program to start on this catalogue finishes it");
      } else {
        for (const FileMove& m : moves) ::unlink(m.from.c_str());
        session_.say("import: the new files could not be put in place (" + printable(error) +
                     "); the catalogue is as it was");
      }
      return kFailure;
    }
    for (const FileMove& m : moves)
      if (!m.aside.empty()) session_.say("import: the replaced " + printable(m.to) + " is kept as " + printable(m.aside));
    const int status = summary();
    if (any && before.whole())
      session_.say("import: the catalogue as it was is in " + printable(before.folder) + "; to undo: " +
                   undo_command(catalogue, before.folder));
    else if (any)
      session_.say("import: the catalogue as it was is in " + printable(before.folder) +
                   ", its files that were not sound kept byte for byte as they were (a restore refuses those)");
    return status;
  }

  // --- --merge -----------------------------------------------------------------

  int merge() {
    DisketteFiles files;
    IndexedFile lib_only(kDiskLib);  // a dry run reads only
    IndexedFile img_only(kDiskImg);
    const bool with_images = rows_.has_image_columns();
    FileIndex fil_only(folded_path);
    IndexedFile& lib = options_.dry_run ? lib_only : files.lib;
    IndexedFile& img = options_.dry_run ? img_only : files.img;
    FileIndex& fil = options_.dry_run ? fil_only : files.fil;
    // Every way out that keeps nothing: what was written is rolled back and
    // the files made for the import's files go again, so that the catalogue
    // is left as it was.
    const auto keep_nothing = [&] {
      lib.rollback();
      files.close();
      for (const std::string& name : made_for_files_) ::unlink(name.c_str());
    };
    bool images_open = false;
    if (options_.dry_run) {
      FileStatus s = lib.open(OpenMode::input);
      if (!s.ok()) return open_failure(s, lib);
      if (with_images) {
        s = img.open(OpenMode::input);
        if (!s.ok() && s != "35") return open_failure(s, img);
        images_open = s.ok();
      }
      // The files on file, to be compared as the import would (none: a
      // catalogue without file lists, whose rows the import would add).
      if (rows_.has_files()) {
        s = fil.attach(lib);
        if (!s.ok() && s != "35") return fail(std::string(kFileIndexName) + ": " + printable(fil.last_error()));
      }
    } else {
      // A file made for the files of the import goes again when nothing is
      // imported, so that a refused file leaves the catalogue as it was.
      if (rows_.has_files() && !with_images) {
        for (std::string_view name : {kDiskImg.name, kFileIndexName})
          if (!path_exists(std::string(name))) made_for_files_.emplace_back(name);
      }
      FileStatus s = files.open(with_images || rows_.has_files());
      if (!s.ok()) {
        if (s == "35" && !files.lib.is_open()) return open_failure(s, files.lib);
        const std::string why = files.error();
        keep_nothing();
        return fail(why);
      }
      images_open = with_images;
      s = lib.begin();
      if (!s.ok()) {
        keep_nothing();
        return fail("DISK-LIB.DAT: " + status_words(s, lib.last_error()));
      }
    }

    const std::size_t expected = expected_rows();
    Progress progress(session_, "import", expected);
    LibRecord on_file;
    ImgRecord on_file_image;
    std::vector<FileRow> on_file_rows;
    std::optional<SectorsRow> on_file_sectors;
    bool is_on_file = false, has_image = false;
    const auto base_of = [&](unsigned long number, const LibRecord*& base, const ImgRecord*& base_image) {
      on_file.put_digits(lib_number, number);
      FileStatus s = lib.read(on_file);
      is_on_file = s.ok();
      if (!s.ok() && s != "23") return read_failure(lib, s);
      has_image = false;
      if (images_open) {
        set_up_blank(on_file_image);
        on_file_image.put_digits(img_number, number);
        s = img.read(on_file_image);
        has_image = s.ok();
        if (!s.ok() && s != "23") return read_failure(img, s);
      }
      if (is_on_file && options_.update) base = &on_file;
      compared_ = base;  // without --update, the diskettes on file are not looked at
      if (has_image) base_image = &on_file_image;
      return true;
    };
    Diskette d;
    bool valid = false;
    while (next_diskette(d, valid, base_of)) {
      if (expected) progress.step(std::min(rows_read_, expected));
      if (!valid) continue;
      // The files and sectors as the import would compare them (a dry run
      // reads them through its own attachment; none on file: a catalogue
      // without file lists, whose rows the import would add).
      const bool same_files =
          !d.files || (fil.attached() ? fil.rows_of(d.number, on_file_rows).ok() && on_file_rows == *d.files &&
                                            fil.sectors_of(d.number, on_file_sectors).ok() &&
                                            on_file_sectors == d.sectors
                                      : options_.dry_run && d.files->empty() && !d.sectors);
      const bool same =
          is_on_file && d.record == on_file && (!d.image || (has_image && *d.image == on_file_image)) && same_files;
      if (same) {
        ++counts_.left_alone;
        continue;
      }
      if (is_on_file && !options_.update) {
        ++counts_.left_alone;
        session_.say(std::string("import: ") + rows_.place() + " " + std::to_string(first_line_[d.number]) + ": " +
                     std::string(d.record.get(lib_number)) +
                     " is on file with other content: left as it is (--update replaces it)");
        continue;
      }
      ++(is_on_file ? counts_.updated : counts_.added);
      if (options_.dry_run && is_on_file) say_changes(on_file, has_image ? &on_file_image : nullptr, d);
      if (options_.dry_run || counts_.refused > 0) continue;
      const ImgRecord* image = d.image ? &*d.image : nullptr;
      const std::vector<FileRow>* rows = d.files ? &*d.files : nullptr;  // none given: the rows stay
      const SectorsRow* sectors = d.sectors ? &*d.sectors : nullptr;
      FileStatus s = is_on_file ? files.replace(d.record, image, rows, sectors) : files.add(d.record, image, rows, sectors);
      if (!s.ok()) {
        const std::string why =
            files.error().empty() ? "DISK-LIB.DAT: " + status_words(s, lib.last_error()) : files.error();
        keep_nothing();
        return fail(why);
      }
    }
    progress.finish();
    if (!rows_.error().empty() || failed_ || counts_.refused > 0) {
      keep_nothing();
      if (!rows_.error().empty()) return fail(rows_.error());
      if (failed_) return kFailure;
      return refused_summary();
    }
    if (options_.dry_run) {
      fil.detach();
      return summary();
    }
    if (FileStatus s = lib.commit(); !s.ok()) {
      const std::string why = "the import could not be kept: DISK-LIB.DAT " + status_words(s, lib.last_error());
      keep_nothing();
      return fail(why);
    }
    files.close();
    return summary();
  }

  // Every field the update would change, old and new value, one a line.
  void say_changes(const LibRecord& on_file, const ImgRecord* on_file_image, const Diskette& d) {
    std::vector<std::string> old_values = record_values(on_file), new_values = record_values(d.record);
    std::vector<std::string> names = record_columns();
    if (d.image) {
      const std::vector<std::string> o = on_file_image ? image_values(*on_file_image) : no_image_values();
      const std::vector<std::string> n = image_values(*d.image);
      old_values.insert(old_values.end(), o.begin(), o.end());
      new_values.insert(new_values.end(), n.begin(), n.end());
      names.insert(names.end(), image_columns().begin(), image_columns().end());
    }
    const std::string where = std::string("import: ") + rows_.place() + " " + std::to_string(first_line_[d.number]) +
                              ": " + std::string(d.record.get(lib_number)) + " ";
    for (std::size_t c = 0; c < names.size(); ++c)
      if (old_values[c] != new_values[c])
        session_.say(where + names[c] + ": " + shown_value(text_of_cp437(old_values[c])) + " -> " +
                     shown_value(text_of_cp437(new_values[c])));
  }

  // --- shared ------------------------------------------------------------------

  // The records of a file; for the library, the numbers on file too.
  bool count_records(const IndexedFileSpec& spec, std::size_t& count) {
    IndexedFile f(spec);
    count = 0;
    FileStatus s = f.open(OpenMode::input);
    if (s == "35") return true;
    if (!s.ok()) {
      fail(std::string(spec.name) + " cannot be opened: " + status_words(s, f.last_error()));
      return false;
    }
    std::vector<char> area(spec.record_length);
    const bool library = spec.name == kDiskLib.name;
    while ((s = f.read_next(area.data())).ok()) {
      ++count;
      if (library) on_file_.push_back(parse_digits({area.data() + lib_number.offset, lib_number.length}));
    }
    if (!s.end()) return read_failure(f, s);
    return true;
  }

  // Beside the file replaced, all of one run under one date and time.
  std::string aside_name(const std::string& name) {
    if (stamp_.empty()) stamp_ = local_time_text("%Y%m%d-%H%M%S");
    const std::string base = name + ".replaced-" + stamp_;
    std::string aside = base;
    struct stat sb {};
    for (int n = 2; ::lstat(aside.c_str(), &sb) == 0; ++n) aside = base + "-" + std::to_string(n);
    return aside;
  }

  // The rows to expect, for the progress line: the lines of a file that
  // can be counted, less its header.
  std::size_t expected_rows() const {
    if (!session_.errors_are_terminal()) return 0;
    if (rows_.form() == RowSource::Form::xlsx || rows_.form() == RowSource::Form::ods) return 0;  // not counted
    std::FILE* f = std::fopen(absolute_path(options_.file).c_str(), "rb");
    if (!f) return 0;
    struct stat sb {};
    std::size_t lines = 0;
    if (::fstat(::fileno(f), &sb) == 0 && S_ISREG(sb.st_mode)) {
      char buffer[1 << 16];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        for (std::size_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
    }
    std::fclose(f);
    return lines > 0 ? lines - 1 : 0;
  }

  int abandon_all(IndexedFile& lib, IndexedFile& xrf, IndexedFile& img, const std::string& why) {
    for (IndexedFile* f : {&lib, &xrf, &img}) {
      if (f->is_open()) f->abandon();
      if (f->path() != f->spec().name) ::unlink(f->path().c_str());
    }
    new_files_.abandon();
    ::unlink(new_file_index().c_str());
    if (!why.empty()) fail(why);
    return kFailure;
  }

  bool read_failure(const IndexedFile& f, FileStatus s) {
    fail(std::string(f.spec().name) + " cannot be read: " + status_words(s, f.last_error()));
    return false;
  }

  int open_failure(FileStatus s, const IndexedFile& f) {
    if (s == "35" && f.spec().name == kDiskLib.name)
      return fail("no catalogue here: DISK-LIB.DAT is missing (--replace makes one from the file)");
    return fail(std::string(f.spec().name) + " cannot be opened: " + status_words(s, f.last_error()));
  }

  std::string counts_text() const {
    std::string text = "added " + std::to_string(counts_.added) + ", updated " + std::to_string(counts_.updated) +
                       ", left alone " + std::to_string(counts_.left_alone) + ", refused " +
                       std::to_string(counts_.refused);
    if (options_.substitute)
      text += ", " + std::to_string(counts_.substituted) +
              (counts_.substituted == 1 ? " character" : " characters") + " put as \"?\"";
    if (rows_.encoding() == InputEncoding::cp1252 && !options_.input_encoding)
      text += " (the file read as Windows-1252: it is not all UTF-8)";
    return text;
  }

  int summary() {
    session_.say(options_.dry_run ? "import (dry run, nothing changed): would have " + counts_text()
                                  : "import: " + counts_text());
    return kSuccess;
  }

  int refused_summary() {
    session_.say("import: " + std::to_string(counts_.refused) + (counts_.refused == 1 ? " row" : " rows") +
                 " refused, so nothing was changed (" + std::to_string(rows_read_) + " read)");
    return kFailure;
  }

  int usage(const std::string& why) {
    session_.say("import: " + why);
    return kFailure;
  }

  int fail(const std::string& why) {
    failed_ = true;
    if (!why.empty()) session_.say("import: " + why);
    return kFailure;
  }

  Session& session_;
  const ImportOptions& options_;
  const DateRules dates_{.as_given = options_.as_given, .order = options_.date_order};
  RowSource rows_;
  OutputFile errors_;  // --errors FILE
  long last_refused_line_ = 0;
  std::size_t refused_rows_ = 0;
  std::optional<RowsAhead> ahead_;  // its rows, read ahead
  Row row_;  // the row at hand, kept for its room
  const LibRecord* compared_ = nullptr;  // the diskette on file the row is held to, if any
  std::vector<long> first_line_;  // by number: the line that gave it, 0 for none yet
  std::size_t rows_read_ = 0;
  Counts counts_;
  bool failed_ = false;
  bool old_library_unreadable_ = false;
  std::string stamp_;  // of the files kept aside
  std::vector<unsigned long> on_file_;  // --replace: the numbers of the library being replaced
  NewFileIndex new_files_;  // --replace: the file index built
  std::vector<std::string> made_for_files_;  // --merge: files made empty for the import's files
};

}  // namespace

void add_import_command(CLI::App& app, Session& session, int& status) {
  auto options = std::make_shared<ImportOptions>();
  CLI::App* command = app.add_subcommand(
      "import", "Bring diskettes in from a CSV, TSV or JSON file (an export, a spreadsheet, a file made by hand)");
  command->add_option("file", options->file, "The file to import (- for standard input)")->required();
  auto* replace = command->add_flag("--replace", options->replace,
                                    "Replace the whole catalogue with the file's diskettes (a backup of it is made "
                                    "first, and the old library kept aside)");
  auto* merge = command->add_flag("--merge", options->merge,
                                  "Add the diskettes whose numbers are new (the default); numbers on file are left "
                                  "as they are");
  auto* update = command->add_flag("--update", options->update, "With --merge: replace the diskettes on file too");
  replace->excludes(merge)->excludes(update);
  command->add_flag("--dry-run", options->dry_run,
                    "Check every row and say what would happen (with --update, every field it would change); "
                    "change nothing");
  command->add_option("--map", options->map,
                      "The file's own column names: 'Disk #=number,Description=usage' (usage: the whole usage "
                      "text, wrapped over the six lines; NAME=- leaves a column out)")
      ->option_text("NAME=COLUMN,...");
  command->add_option("--date-order", options->date_order,
                      "The order of dates written with /, . or -: mdy (default; a dotted date is dmy), dmy or "
                      "ymd; ISO dates are always understood")
      ->option_text("mdy|dmy|ymd")
      ->transform(CLI::CheckedTransformer(std::map<std::string, DateOrder>{
          {"mdy", DateOrder::mdy}, {"dmy", DateOrder::dmy}, {"ymd", DateOrder::ymd}}));
  command->add_flag("--wrap", options->wrap,
                    "A usage line longer than a line goes on at a word boundary on the next empty usage line");
  command->add_flag("--as-given", options->as_given,
                    "Take the file's values as they are, even those only a spreadsheet's reformatting explains "
                    "(001 made 1, 1E5 made 100000, error values, text made a date), and any date of six digits "
                    "as written, a date or not (as the record form stores it)");
  command->add_flag("--yes", options->yes,
                    "With --replace: go ahead without asking when the file would drop more than half of the "
                    "diskettes on file")
      ->needs(replace);
  command->add_option("--input-encoding", options->input_encoding,
                      "The file's encoding (default: UTF-8 when all of it is, else Windows-1252)")
      ->option_text("utf8|cp1252|cp437")
      ->transform(CLI::CheckedTransformer(std::map<std::string, InputEncoding>{{"utf8", InputEncoding::utf8},
                                                                               {"cp1252", InputEncoding::cp1252},
                                                                               {"cp437", InputEncoding::cp437}}));
  command->add_flag("--substitute", options->substitute,
                    "Put \"?\" for a character that code page 437 lacks instead of refusing its row");
  command->add_option("--errors", options->errors, "Write every refused row with its reason to FILE")
      ->option_text("FILE");
  command->callback([&session, &status, options] { status = Import(session, *options).run(); });
}

}  // namespace olvd::cli

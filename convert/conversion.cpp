#include "convert/conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/file_service/file_set.h"

namespace olvd {

namespace {

// Volume to alternate word: one run of bytes, one byte further on in the
// new record than in the old one.
constexpr Field lib_carried{17, 341};
static_assert(lib_carried.offset == lib_volume.offset && lib_carried.end() == lib_alternate_word.end());
static_assert(old_carried.offset == old_volume.offset && old_carried.end() == old_alternate_word.end());
static_assert(lib_carried.length == old_carried.length && lib_carried.end() == lib_filler.offset);

const std::string kUnchanged = "; DISK-LIB.DAT and DISK-XRF.DAT were not changed";

// A count takes five columns, more only when it has passed 99999 (a flat
// file may hold one number twice).
int count_width(unsigned long count) {
  int width = 0;
  for (unsigned long v = count; v != 0; v /= 10) ++width;
  return width < 5 ? 5 : width;
}

}  // namespace

Conversion::Conversion(BatchDisplay& display) : display_(display) { set_up_blank(new_record_); }

Conversion::~Conversion() { abandon_outputs(); }

int Conversion::run() {
  if (!open_disk_old()) return 1;
  if (!open_outputs()) return 1;
  end_flag_ = false;
  read_step();
  while (!end_flag_ && !failed_) {
    convert_step();
    if (!failed_) read_step();
  }
  if (failed_) {
    abandon_outputs();
    return 1;
  }
  if (!close_files()) return 1;
  show_statistics_box();
  show_refused_line();
  show_kept_line();
  display_.finish();
  if (!refused_.empty()) {
    error_ = std::to_string(refused_.size()) + (refused_.size() == 1 ? " record was" : " records were") +
             " refused (a number converted already); DISK-LIB.DAT holds the others";
    return 1;
  }
  return 0;
}

// Before any output is opened: a run without a readable old catalogue must
// not replace the library.
bool Conversion::open_disk_old() {
  std::string why;
  old_form_ = old_file_form(disk_old_.path(), why);
  switch (old_form_) {
    case OldFileForm::unusable:
      fail("DISK-OLD.DAT " + why + kUnchanged);
      return false;
    case OldFileForm::indexed:
      if (FileStatus s = disk_old_.open(OpenMode::input); !s.ok()) {
        fail("DISK-OLD.DAT open error: " + status_words(s, disk_old_.last_error()) + kUnchanged);
        return false;
      }
      return true;
    case OldFileForm::flat:
      if (!flat_old_.open(disk_old_.path())) {
        fail("DISK-OLD.DAT " + flat_old_.error() + kUnchanged);
        return false;
      }
      return true;
  }
  return false;
}

// Both outputs start empty, built beside the old files until close.
bool Conversion::open_outputs() {
  if (FileStatus s = disk_lib_.open(OpenMode::output); !s.ok()) {
    fail("DISK-LIB.DAT open error: " + status_words(s, disk_lib_.last_error()) + kUnchanged);
    return false;
  }
  if (FileStatus s = disk_xrf_.open(OpenMode::output); !s.ok()) {
    fail("DISK-XRF.DAT open error: " + status_words(s, disk_xrf_.last_error()) + kUnchanged);
    disk_lib_.abandon();
    return false;
  }
  check_old_library();
  return true;
}

// The next old record in ascending diskette number.  A read that fails
// other than at the end is an error, never the end: a library cut short
// must not replace the old one.
void Conversion::read_step() {
  if (old_form_ == OldFileForm::flat) {
    switch (flat_old_.read_next(old_record_)) {
      case FlatOldFile::Read::end:
        end_flag_ = true;
        break;
      case FlatOldFile::Read::failed:
        fail("DISK-OLD.DAT " + flat_old_.error() + kUnchanged);
        break;
      case FlatOldFile::Read::record:
        ++input_count_;
        break;
    }
    return;
  }
  FileStatus s = disk_old_.read_next(old_record_);
  if (s.end()) {
    end_flag_ = true;
  } else if (!s.ok()) {
    fail("DISK-OLD.DAT read error: " + status_words(s, disk_old_.last_error()) + kUnchanged);
  } else {
    ++input_count_;
  }
}

// The output count goes up before the write, whatever its outcome: it
// counts the records offered to the library.
void Conversion::convert_step() {
  build_new_record();
  ++output_count_;
  write_new_record();
}

// Every one of the 384 bytes, from the old record as it is.
void Conversion::build_new_record() {
  new_record_.put_text(lib_number, old_record_.get(old_number));
  new_record_.put_text(lib_date_ymd, ymd_from_mdy(old_record_.get(old_date)));
  new_record_.put_text(lib_date, old_record_.get(old_date));
  new_record_.put_text(lib_carried, old_record_.get(old_carried));
  new_record_.put_text(lib_filler, "");
}

void Conversion::write_new_record() {
  FileStatus s = disk_lib_.write(new_record_);
  if (s.exception()) {
    show_invalid_key_line(s);
  } else if (!s.ok()) {
    // Not a refused record but a file that takes no more (disk full).
    fail("DISK-LIB.DAT write error: " + status_words(s, disk_lib_.last_error()) + kUnchanged);
  }
}

void Conversion::show_invalid_key_line(FileStatus status) {
  refused_.push_back(new_record_.number(lib_number));
  display_.show("Invld OLVD key = ", Show{0, 1});
  display_.show_number(new_record_.number(lib_number), 5, Show{0, 0});
  display_.show(":", Show{0, 0});
  display_.show(status.code(), Show{0, 0});
  display_.end_of_line();  // seen as it happens, also through a pipe
}

// The library first: until it has taken the old one's place nothing is
// replaced, and the cross-reference file follows at once.
bool Conversion::close_files() {
  if (old_form_ == OldFileForm::flat)
    flat_old_.close();
  else
    (void)disk_old_.close();
  if (!keep_old_library()) {
    abandon_outputs();
    return false;
  }
  if (FileStatus s = disk_lib_.close(); !s.ok()) {
    // The old library is still in its place: no second name is needed.
    if (!kept_as_.empty()) ::unlink(kept_as_.c_str());
    kept_as_.clear();
    disk_xrf_.abandon();
    fail("DISK-LIB.DAT could not be written: " + status_words(s, disk_lib_.last_error()) + kUnchanged);
    return false;
  }
  if (FileStatus s = disk_xrf_.close(); !s.ok()) {
    fail("DISK-XRF.DAT could not be written: " + status_words(s, disk_xrf_.last_error()) +
         "; DISK-LIB.DAT holds the converted catalogue: run OLVDXREF to rebuild DISK-XRF.DAT");
    return false;
  }
  return true;
}

void Conversion::show_statistics_box() {
  const std::string rule(28, '-');
  display_.show(rule, Show{1, 1, -1, Style::standard, true});
  display_.show("Convert Re-build File Stats", Show{2, 1});
  display_.show("Disk Input Records =", Show{3, 1, 23});
  display_.show_number(input_count_, count_width(input_count_), Show{3, 24});
  display_.show("Disk Output Records =", Show{4, 1, 23});
  display_.show_number(output_count_, count_width(output_count_), Show{4, 24});
  display_.show(rule, Show{5, 1});
}

// Whether the library about to be replaced held records.  One that cannot
// be read may have held some: it is kept as well.
void Conversion::check_old_library() {
  IndexedFile old{kDiskLib};
  FileStatus s = old.open(OpenMode::input);
  if (s == "35") return;
  LibRecord record;
  keep_old_library_ = !s.ok() || !old.read_next(record).end();
  kept_library_readable_ = s.ok();
}


// The old library gets a second name before the new one is renamed over
// it, so that there is never a moment without it: a hard link, or a copy
// where the file system has none.  Beside the file itself when DISK-LIB.DAT
// is a link to it.
bool Conversion::keep_old_library() {
  if (!keep_old_library_) return true;
  const std::string file = file_behind(disk_lib_.path());
  const std::string stamp = local_time_text("%Y%m%d-%H%M%S");
  std::string name = file + ".replaced-" + stamp;
  struct stat sb {};
  for (int n = 2; ::lstat(name.c_str(), &sb) == 0; ++n) name = file + ".replaced-" + stamp + "-" + std::to_string(n);
  std::string error;
  if (!settle_before_replacing(file).ok()) error = file + ": a journal left beside it could not be rolled back";
  if (error.empty() && keep_copy(file, name, error)) {
    kept_as_ = name;
    return true;
  }
  fail("DISK-LIB.DAT could not be kept aside before it was replaced (" + error + ")" + kUnchanged);
  return false;
}

// Below the box: how many records were refused and their numbers, as many
// as the line holds.
void Conversion::show_refused_line() {
  if (refused_.empty()) return;
  std::string line = "Records refused = " + std::to_string(refused_.size()) + ":";
  std::size_t shown = 0;
  for (unsigned long number : refused_) {
    std::string n = std::to_string(number);
    if (n.size() < 5) n.insert(0, 5 - n.size(), '0');
    if (line.size() + 1 + n.size() > (shown + 1 < refused_.size() ? 75u : 79u)) break;
    line += " " + n;
    ++shown;
  }
  if (shown < refused_.size()) line += " ...";
  display_.show(line, Show{6, 1});
}

// Below the box: where the old library was kept and, when it could be
// read, the command of the companion program that puts it back.
void Conversion::show_kept_line() {
  if (kept_as_.empty()) return;
  const int line = refused_.empty() ? 6 : 7;
  display_.show("Old DISK-LIB.DAT kept as " + kept_as_, Show{line, 1});
  if (!undo_command().empty()) display_.show("To go back to it: " + undo_command(), Show{line + 1, 1});
}

std::string Conversion::undo_command() const {
  if (kept_as_.empty() || !kept_library_readable_) return {};
  return "olvd restore " + kept_as_;
}

// Drops whatever output is still being built; the old files stay.
void Conversion::abandon_outputs() {
  if (disk_lib_.is_open()) disk_lib_.abandon();
  if (disk_xrf_.is_open()) disk_xrf_.abandon();
}

void Conversion::fail(const std::string& what) {
  failed_ = true;
  if (error_.empty()) error_ = what;
}

}  // namespace olvd

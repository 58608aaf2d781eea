#include "xref/rebuild.h"

#include "catalogue/key_words.h"

namespace olvd {

Rebuild::Rebuild(BatchDisplay& display) : display_(display) { set_up_blank(entry_); }

int Rebuild::run() {
  if (!open_files()) return 1;
  end_flag_ = false;
  read_step();
  set_up_blank(entry_);
  while (!end_flag_ && !failed_) {
    entries_step();
    if (!failed_) read_step();
  }
  if (failed_) {
    disk_xrf_.abandon();
    (void)disk_lib_.close();
    return 1;
  }
  show_statistics_box();
  if (!lib_missing_) (void)disk_lib_.close();
  if (FileStatus s = disk_xrf_.close(); !s.ok())
    return fail("DISK-XRF.DAT could not be written (status " + std::string(s.code()) + "): " +
                disk_xrf_.last_error());
  return 0;
}

// The library is opened first: one that exists but cannot be read must not
// empty the cross-reference file.
bool Rebuild::open_files() {
  FileStatus s = disk_lib_.open(OpenMode::input);
  if (s == FileStatus::missing()) {
    lib_missing_ = true;  // no position: the first read meets the end
  } else if (!s.ok()) {
    fail("DISK-LIB.DAT open error: " + status_words(s, disk_lib_.last_error()) + "; DISK-XRF.DAT was not changed");
    return false;
  }
  s = disk_xrf_.open(OpenMode::output);
  if (!s.ok()) {
    fail("DISK-XRF.DAT open error: " + status_words(s, disk_xrf_.last_error()));
    (void)disk_lib_.close();
    return false;
  }
  return true;
}

void Rebuild::read_step() {
  if (lib_missing_) {
    end_flag_ = true;
    return;
  }
  FileStatus s = disk_lib_.read_next(lib_record_);
  if (s.end()) {
    end_flag_ = true;
  } else if (!s.ok()) {
    fail("DISK-LIB.DAT read error: " + status_words(s, disk_lib_.last_error()) + "; DISK-XRF.DAT was not changed");
  } else {
    ++library_records_count_;
  }
}

// The entries the key-word rules give the record (the same rules as the
// upkeep of the maintenance program), each counted by its type whether it
// was taken or refused as a duplicate.
void Rebuild::entries_step() {
  entries_of(lib_record_, entries_);
  for (const XrfRecord& e : entries_) {
    entry_ = e;
    write_step();
    switch (e.get(xrf_key_type)[0]) {
      case '1': ++primary_count_; break;
      case '2': ++secondary_count_; break;
      default: ++alternate_count_; break;
    }
    if (failed_) return;
  }
}

void Rebuild::write_step() {
  FileStatus s = disk_xrf_.write(entry_);
  if (s.exception()) {
    show_invalid_key_line(s);
  } else if (!s.ok()) {
    // Not a refused entry but a file that cannot take more (disk full):
    // a partial cross-reference file must not replace the old one.
    fail("DISK-XRF.DAT write error: " + status_words(s, disk_xrf_.last_error()) + "; DISK-XRF.DAT was not changed");
  }
  set_up_blank(entry_);
}

void Rebuild::show_invalid_key_line(FileStatus status) {
  display_.show("Invld DXRF key = ", Show{0, 1});
  display_.show(entry_.get(xrf_key), Show{0, 0});
  display_.show(":", Show{0, 0});
  display_.show(status.code(), Show{0, 0});
  display_.end_of_line();  // seen as it happens, also through a pipe
}

void Rebuild::show_statistics_box() {
  const std::string rule(28, '-');
  display_.show(rule, Show{5, 1, -1, Style::standard, true});
  display_.show("Xref Re-build File Stats", Show{6, 1});
  display_.show("Disk Library Records =", Show{7, 1, 22});
  display_.show_number(library_records_count_, 6, Show{7, 23});
  display_.show("Xref Primary Keys =", Show{8, 1, 22});
  display_.show_number(primary_count_, 6, Show{8, 23});
  display_.show("Xref Secondary Keys =", Show{9, 1, 22});
  display_.show_number(secondary_count_, 6, Show{9, 23});
  display_.show("Xref Alternate Keys =", Show{10, 1, 22});
  display_.show_number(alternate_count_, 6, Show{10, 23});
  display_.show(rule, Show{11, 1});
  display_.finish();
}

int Rebuild::fail(const std::string& what) {
  failed_ = true;
  if (error_.empty()) error_ = what;
  return 1;
}

}  // namespace olvd

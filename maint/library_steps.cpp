// The library-file steps of OLVDUPDT, the message line, and the one
// transaction of each add, change and remove.
//
// Every step returns whether its file operation succeeded, and leaves the
// same answer in found_flag.  The invalid key and the end condition are the
// step's ordinary failures; a disk or database failure (status "30" and the
// like) is never counted as success: it is reported with the step's message
// and the real status (the sequential reads, silent at the end, report such
// a failure too).
#include "maint/maintenance.h"

namespace olvd {

void Maintenance::report(FileStatus status, std::string_view text) {
  message_area.put_text(message_status, std::string(status.code()) + "  ");
  message_area.put_text(message_text, text);
  show_message();
}

bool Maintenance::file_step(FileStatus status, std::string_view failure_text, Quiet quiet) {
  found_flag = status.ok();
  if (!found_flag && (quiet == Quiet::never || status.failed())) report(status, failure_text);
  return found_flag;
}

// Line 25 until the user answers; the answer is left in message_answer.  A
// closed console counts as a blank answer, so that a file operation under
// way runs to its end; the next accept of a field ends the run.
void Maintenance::show_message() {
  console_.show(message_area.bytes(), Show{25, 3, 76});
  message_area.put_text(message_built, "");
  if (console_.accept_letter(message_answer, Accept{25, 78}).closed()) message_answer = ' ';
  console_.show(" ", Show{25, 3, 76});
}

// Returns only when the record was written.
void Maintenance::write_lib() {
  FileStatus s = disk_lib.write(lib_record);
  if (!file_step(s, "-invalid record write (920)")) end_after_failed_write(s, disk_lib);
}

bool Maintenance::start_lib() {
  return file_step(disk_lib.start(lib_record, 2, lib_date_ymd.length), "-invalid OLVD start (930)");
}

bool Maintenance::read_lib() {
  return file_step(disk_lib.read(lib_record), "-invalid OLVD read (940)");
}

bool Maintenance::rewrite_lib() {
  return file_step(disk_lib.rewrite(lib_record), "-invalid OLVD re-write (950)");
}

bool Maintenance::read_next_lib() {
  return file_step(disk_lib.read_next(lib_record), "-invalid OLVD read next", Quiet::on_exception);
}

bool Maintenance::read_previous_lib() {
  return file_step(disk_lib.read_previous(lib_record), "-invalid OLVD read previous", Quiet::on_exception);
}

bool Maintenance::delete_lib() {
  return file_step(disk_lib.remove(lib_record), "-invalid OLVD delete (990)");
}

// --- The transaction of one operation.  DISK-XRF shares DISK-LIB's
// connection, so begin() and commit() on DISK-LIB cover both files.

bool Maintenance::begin_operation() {
  FileStatus s = disk_lib.begin();
  if (s.ok()) return true;
  report(s, "-invalid OLVD begin, nothing changed");
  return false;
}

bool Maintenance::commit_operation() {
  if (!disk_lib.in_transaction()) return true;
  FileStatus s = disk_lib.commit();
  if (s.ok()) return true;
  report(s, "-invalid OLVD commit, nothing changed");
  return false;
}

// The message of the failed write has been answered.  What the operation
// did before the write is kept, then the run ends: status 0 for the invalid
// key the program is built to end on, 1 for a disk or database failure.
void Maintenance::end_after_failed_write(FileStatus status, const IndexedFile& file) {
  std::string why = file.path() + " write failed (status " + std::string(status.code()) + ")";
  if (!file.last_error().empty()) why += ": " + file.last_error();
  // A file being created at start-up is dropped: the name stays free.
  if (being_created_) being_created_->abandon();
  move_back_kept_aside(file, why);
  if (disk_lib.in_transaction()) {
    FileStatus s = disk_lib.commit();
    if (!s.ok()) why += "; the operation could not be kept (status " + std::string(s.code()) + ")";
  }
  end_run(status.exception() ? 0 : 1, why);
}

}  // namespace olvd

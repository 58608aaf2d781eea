// Reads of an indexed file: READ by key, START, READ NEXT and READ PREVIOUS
// in the key of reference, and the search that passes over what a filter
// turns down inside SQLite's scan.
#include <cstring>

#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

void begin_reading(IndexedFile::Impl& f) {
  f.reset_cursor();
  if (!f.conn->transaction && !f.conn->reading) {
    if (sqlite3_exec(f.conn->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) f.conn->reading = true;
  }
}

namespace {

// Whether `v` is a blob of exactly these bytes.
bool value_is(sqlite3_value* v, const char* bytes, std::size_t n) {
  return sqlite3_value_type(v) == SQLITE_BLOB && sqlite3_value_bytes(v) == static_cast<int>(n) &&
         (n == 0 || std::memcmp(sqlite3_value_blob(v), bytes, n) == 0);
}

}  // namespace

void wanted_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* w = static_cast<const IndexedFile::Impl::Wanted*>(sqlite3_value_pointer(argv[0], kWantedPointer));
  sqlite3_value* data = argv[1];
  if (!w || !w->test || sqlite3_value_type(data) != SQLITE_BLOB ||
      sqlite3_value_bytes(data) != static_cast<int>(w->spec->record_length)) {
    sqlite3_result_int(ctx, 1);
    return;
  }
  const IndexedFileSpec& spec = *w->spec;
  const char* record = static_cast<const char*>(sqlite3_value_blob(data));
  const bool whole = value_is(argv[2], record + spec.key1.offset, spec.key1.length) &&
                     (spec.key2 ? value_is(argv[3], record + spec.key2->offset, spec.key2->length)
                                : sqlite3_value_type(argv[3]) == SQLITE_NULL);
  try {
    sqlite3_result_int(ctx, !whole || (*w->test)(record) ? 1 : 0);
  } catch (...) {
    sqlite3_result_error_nomem(ctx);
  }
}

namespace {

// Whether the key columns of the current row of `s` (columns 1 and 2) are
// exactly the key byte ranges of its record `data`, as blobs.  A row put in
// by other means (a text key, the key of another record) would be found by
// no READ and skipped by none, so it is damage like any other.
bool keys_match(const IndexedFileSpec& spec, sqlite3_stmt* s, const char* data) {
  auto same = [&](int column, Field k) {
    return sqlite3_column_type(s, column) == SQLITE_BLOB &&
           sqlite3_column_bytes(s, column) == static_cast<int>(k.length) &&
           std::memcmp(sqlite3_column_blob(s, column), data + k.offset, k.length) == 0;
  };
  if (!same(1, spec.key1)) return false;
  return spec.key2 ? same(2, *spec.key2) : sqlite3_column_type(s, 2) == SQLITE_NULL;
}

// Whether the file holds a row whose key `key` is not a blob (a row put in
// by other means).  Such rows sort before every record, where no read in
// key order meets them, so a read that finds nothing asks for them: a
// record that cannot be found must not pass for one that is not there.
bool foreign_keys(IndexedFile::Impl& f, int key) {
  sqlite3_stmt* q = f.st.foreign[key - 1];
  if (!q) return false;
  const bool found = sqlite3_step(q) == SQLITE_ROW;
  sqlite3_reset(q);
  return found;
}

// Copies the current row of `s` into the area and moves the position after
// it.  A row whose bytes are not a whole record, or whose keys are not its
// bytes', is damage.
FileStatus take_row(IndexedFile::Impl& f, const IndexedFileSpec& spec, sqlite3_stmt* s, char* area,
                           std::string& error) {
  const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
  int n = sqlite3_column_bytes(s, 0);
  if (n != static_cast<int>(spec.record_length) || data == nullptr) {
    error = "a record of " + std::to_string(n) + " bytes where " + std::to_string(spec.record_length) +
            " belong";
    return kFailure;
  }
  if (!keys_match(spec, s, data)) {
    error = "a record whose stored keys are not its own key bytes";
    return kFailure;
  }
  std::memcpy(area, data, spec.record_length);
  // The keys are copies of the record's own key bytes.
  f.pos_key1.assign(data + spec.key1.offset, spec.key1.length);
  if (spec.key2) f.pos_key2.assign(data + spec.key2->offset, spec.key2->length);
  f.where = IndexedFile::Impl::Where::after;
  return kOk;
}

// The reads in order of an open for input, made at the first of them; a
// statement that cannot be made is a file not of our layout, as at an open.
FileStatus in_order_ready(IndexedFile::Impl& f, const IndexedFileSpec& spec, const std::string& path, std::string& error) {
  if (prepare_in_order(f, spec)) return kOk;
  error = sqlite_error(f.conn->db, path.c_str());
  const int rc = sqlite3_errcode(f.conn->db);
  return (rc & 0xff) == SQLITE_ERROR ? kNotOurs : status_of_sqlite(rc);
}

}  // namespace

// Each page read into a new slot of SQLite's cache is memory touched for the
// first time (16 faults of the system's pages for one of 64 KiB); a cache of
// a few slots takes its slots again.  Of a find by file names reading the
// records of its ten hits: 0.3 ms less in about 5.7, the faults of the
// process from 666 to 455.  Four slots keep the root and an inner page.
void IndexedFile::keep_few_pages() noexcept {
  Impl& f = *impl_;
  if (!f.conn || f.mode != OpenMode::input) return;
  const std::string sql = "PRAGMA " + f.schema + ".cache_size=4";
  sqlite3_exec(f.conn->db, sql.c_str(), nullptr, nullptr, nullptr);
}

FileStatus IndexedFile::read(char* area, int key) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (key != 1 && !(key == 2 && spec_.key2)) return set(kNotFound, "no such key");
  begin_reading(f);
  sqlite3_stmt* s = key == 1 ? f.st.read1 : f.st.read2;
  bind_key(s, 1, area, key == 1 ? spec_.key1 : *spec_.key2);
  int rc = sqlite3_step(s);
  f.key_of_reference = key;
  FileStatus result = kOk;
  std::string error;
  if (rc == SQLITE_ROW) {
    result = take_row(f, spec_, s, area, error);
    if (!result.ok()) f.where = Impl::Where::none;
  } else {
    f.where = Impl::Where::none;
    result = rc == SQLITE_DONE ? kNotFound : status_of_sqlite(rc);
    if (rc != SQLITE_DONE) error = sqlite_error(f.conn->db, path_.c_str());
  }
  sqlite3_reset(s);
  if (result == kNotFound && foreign_keys(f, key))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(result, error);
}

FileStatus IndexedFile::start(const char* area, int key, std::size_t length) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (key != 1 && !(key == 2 && spec_.key2)) return set(kNotFound, "no such key");
  std::string error;
  if (const FileStatus ready = in_order_ready(f, spec_, path_, error); !ready.ok()) return set(ready, error);
  begin_reading(f);
  Field k = key == 1 ? spec_.key1 : *spec_.key2;
  if (length == 0 || length > k.length) length = k.length;
  int ki = key - 1;
  sqlite3_stmt* s = f.st.next[ki][1];
  // Not less over the first `length` bytes: not less than that prefix.
  sqlite3_bind_blob(s, 1, area + k.offset, static_cast<int>(length), SQLITE_TRANSIENT);
  if (key == 2) sqlite3_bind_blob(s, 2, "", 0, SQLITE_STATIC);
  int rc = sqlite3_step(s);
  f.key_of_reference = key;
  if (rc == SQLITE_ROW) {
    // On the found record: keep the row for the first READ NEXT.
    const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
    if (sqlite3_column_bytes(s, 0) != static_cast<int>(spec_.record_length) || data == nullptr) {
      sqlite3_reset(s);
      f.where = Impl::Where::none;
      return set(kFailure, "a record of the wrong length");
    }
    if (!keys_match(spec_, s, data)) {
      sqlite3_reset(s);
      f.where = Impl::Where::none;
      return set(kFailure, path_ + ": a record whose stored keys are not its own key bytes");
    }
    f.pos_key1.assign(data + spec_.key1.offset, spec_.key1.length);
    if (spec_.key2) f.pos_key2.assign(data + spec_.key2->offset, spec_.key2->length);
    f.where = Impl::Where::on;
    f.cursor = s;
    f.cursor_forward = true;
    f.peeked = true;
    return set(kOk);
  }
  if (rc != SQLITE_DONE) error = sqlite_error(f.conn->db, path_.c_str());
  sqlite3_reset(s);
  f.where = Impl::Where::none;
  if (rc == SQLITE_DONE && foreign_keys(f, key))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(rc == SQLITE_DONE ? kNotFound : status_of_sqlite(rc), error);
}

FileStatus IndexedFile::read_next_wanted(char* area, const RecordFilter& filter) noexcept {
  return read_in_order(area, true, filter.test_);
}

FileStatus IndexedFile::read_next(char* area) noexcept { return read_in_order(area, true, {}); }

FileStatus IndexedFile::read_previous(char* area) noexcept { return read_in_order(area, false, {}); }

// READ NEXT (forward, passing over what `wanted` turns down when given) and
// READ PREVIOUS: the running statement goes on while the reads keep their
// direction and filter; otherwise a new one starts from the position,
// taking the record positioned on when a START placed it there.
FileStatus IndexedFile::read_in_order(char* area, bool forward,
                                      const std::shared_ptr<const RecordFilter::Test>& wanted) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (f.where == Impl::Where::none) return set(kNoPosition);
  if (f.where == Impl::Where::before_first && !forward) return set(kEnd);
  const int ki = f.key_of_reference - 1;
  std::string error;
  int rc;
  if (f.cursor && f.cursor_forward == forward && f.cursor_filter == wanted.get()) {
    rc = f.peeked ? SQLITE_ROW : sqlite3_step(f.cursor);
    f.peeked = false;
  } else {
    if (const FileStatus ready = in_order_ready(f, spec_, path_, error); !ready.ok()) return set(ready, error);
    begin_reading(f);
    const bool inclusive = f.where != Impl::Where::after;
    sqlite3_stmt* s = (forward ? (wanted ? f.st.wanted : f.st.next) : f.st.prev)[ki][inclusive ? 1 : 0];
    if (f.where == Impl::Where::before_first) {
      sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
      if (ki == 1) sqlite3_bind_blob(s, 2, "", 0, SQLITE_STATIC);
    } else if (ki == 0) {
      sqlite3_bind_blob(s, 1, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(s, 1, f.pos_key2.data(), static_cast<int>(f.pos_key2.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    }
    if (wanted) {
      // The statement's last parameter is the filter.
      f.wanted = Impl::Wanted{&spec_, wanted};
      sqlite3_bind_pointer(s, sqlite3_bind_parameter_count(s), &f.wanted, kWantedPointer, nullptr);
    }
    f.cursor = s;
    f.cursor_forward = forward;
    f.cursor_filter = wanted.get();
    rc = sqlite3_step(s);
  }
  if (rc == SQLITE_ROW) {
    FileStatus r = take_row(f, spec_, f.cursor, area, error);
    if (!r.ok()) f.reset_cursor();
    return set(r, error);
  }
  if (rc != SQLITE_DONE) error = sqlite_error(f.conn->db, path_.c_str());
  f.reset_cursor();
  if (rc == SQLITE_DONE && foreign_keys(f, f.key_of_reference))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(rc == SQLITE_DONE ? kEnd : status_of_sqlite(rc), error);
}

}  // namespace olvd

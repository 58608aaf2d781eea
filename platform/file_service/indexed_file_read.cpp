// Reads of an indexed file: READ by key, START, READ NEXT and READ PREVIOUS
// in the key of reference, and the filtered search.  Reads forward in key 1
// take their rows from the file's pages themselves (page_walk.h), inside a
// read transaction of SQLite's, and hand every doubt back to SQLite.
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>

#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

void begin_reading(IndexedFile::Impl& f) {
  f.reset_cursor();
  if (!f.conn->transaction && !f.conn->reading) {
    if (sqlite3_exec(f.conn->db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) f.conn->reading = true;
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

}  // namespace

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
  std::string error = rc == SQLITE_DONE ? "" : sqlite_error(f.conn->db, path_.c_str());
  sqlite3_reset(s);
  f.where = Impl::Where::none;
  if (rc == SQLITE_DONE && foreign_keys(f, key))
    return set(kFailure, path_ + ": a record whose stored key is not its own key bytes");
  return set(rc == SQLITE_DONE ? kNotFound : status_of_sqlite(rc), error);
}

namespace {

constexpr int kReadsBeforeWalk = 64;

// The walk over the file's pages for the reads forward in key 1 from the
// position, started when there is none (or when it was started with
// another filter): inside the connection's read transaction, whose shared
// lock (taken by the look-up of the root page) keeps every other program
// from committing until the walk is dropped.  A row is taken only when it
// is a whole record whose key columns are its own key bytes; any other is
// left to SQLite.  False when the reads must go through SQLite: a
// transaction of ours is open (what it wrote is not yet in the file), or
// the walk cannot be used.
bool walk_from_position(IndexedFile::Impl& f, const IndexedFileSpec& spec,
                        const std::shared_ptr<const RecordFilter::Test>& test, const std::shared_ptr<SearchCrew>& crew) {
  if (f.walk && f.walk_test == test) return true;
  f.drop_walk();
  if (f.walk_refused || f.conn->transaction) return false;
  begin_reading(f);
  if (!f.conn->reading) return false;
  sqlite3_stmt* q = f.st.root;
  const bool found = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_type(q, 0) == SQLITE_INTEGER;
  const sqlite3_int64 root = found ? sqlite3_column_int64(q, 0) : 0;
  sqlite3_reset(q);
  sqlite3_file* file = nullptr;
  if (root < 2 || root > UINT32_MAX ||
      sqlite3_file_control(f.conn->db, f.schema.c_str(), SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr) {
    f.walk_refused = true;
    return false;
  }
  // One read of the file is the same whichever thread makes it.
  auto read = [file](void* buffer, std::size_t n, std::uint64_t offset) {
    return n <= INT32_MAX && file->pMethods->xRead(file, buffer, static_cast<int>(n),
                                                    static_cast<sqlite3_int64>(offset)) == SQLITE_OK;
  };
  // The walk and the filter's threads keep its test alive while they use it.
  auto judge = [spec, kept = test](const PageWalk::Row& row) {
    // A key is a few bytes: compared in place, without a call.
    auto own = [&](std::string_view key, Field k) {
      if (key.size() != k.length) return false;
      const char* d = row.data.data() + k.offset;
      for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] != d[i]) return false;
      return true;
    };
    const bool whole = row.data.size() == spec.record_length && own(row.key1, spec.key1) &&
                       (spec.key2 ? !row.key2_null && own(row.key2, *spec.key2) : row.key2_null);
    if (!whole) return PageSearch::Verdict::doubtful;
    return !kept || (*kept)(row.data.data()) ? PageSearch::Verdict::wanted : PageSearch::Verdict::passed_over;
  };
  f.walk = std::make_unique<PageSearch>(read, static_cast<std::uint32_t>(root), judge, test ? crew : nullptr);
  f.walk_test = test;
  using Where = IndexedFile::Impl::Where;
  if (!f.walk->seek(f.where == Where::before_first ? std::string_view() : std::string_view(f.pos_key1),
                    f.where == Where::on)) {
    f.drop_walk();
    f.walk_refused = true;
    return false;
  }
  return true;
}

}  // namespace

// READ NEXT in key 1 by the walk over the pages, passing over the records
// `test` (when given) turns down.  Empty when the read must go through
// SQLite instead, from the same position: the walk met a row it cannot
// vouch for (SQLite then gives what is wrong with it) or could not be used
// at all.
std::optional<FileStatus> IndexedFile::walk_next(char* area, std::string& error,
                                                 const std::shared_ptr<const RecordFilter::Test>& test,
                                                 const std::shared_ptr<SearchCrew>& crew) noexcept {
  Impl& f = *impl_;
  if (!walk_from_position(f, spec_, test, crew)) return std::nullopt;
  PageWalk::Row row;
  switch (f.walk->next(row)) {
    case PageWalk::Step::row:
      std::memcpy(area, row.data.data(), spec_.record_length);
      f.pos_key1.assign(row.key1);
      if (spec_.key2) f.pos_key2.assign(row.key2);
      f.where = Impl::Where::after;
      return kOk;
    case PageWalk::Step::end:
      f.drop_walk();
      if (foreign_keys(f, 1)) {
        error = path_ + ": a record whose stored key is not its own key bytes";
        return kFailure;
      }
      return kEnd;
    case PageWalk::Step::unsure: break;
  }
  f.drop_walk();
  f.walk_refused = true;
  return std::nullopt;
}

namespace {

// The crew of a filter: null when it has no threads.
std::shared_ptr<SearchCrew> crew_of(unsigned threads) {
  if (threads == 0) return nullptr;
  try {
    auto crew = std::make_shared<SearchCrew>(threads);
    return crew->size() > 0 ? crew : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// A filter that searches ahead has a thread for each processor but this
// thread's, three at most: the reads from the page cache share the
// machine's memory, and more gain little.
unsigned threads_ahead() {
  // The processors this program may run on, which a container or taskset
  // may make fewer than the machine's.
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned processors = sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                                            : std::thread::hardware_concurrency();
  return processors > 1 ? std::min(processors - 1, 3u) : 0u;
}

}  // namespace

RecordFilter::RecordFilter(Test test, bool ahead)
    : test_(std::make_shared<const Test>(std::move(test))), crew_(crew_of(ahead ? threads_ahead() : 0)) {}

RecordFilter RecordFilter::with_threads(Test test, unsigned threads) {
  RecordFilter f(std::move(test), false);
  f.crew_ = crew_of(threads);
  return f;
}

FileStatus IndexedFile::read_next_wanted(char* area, const RecordFilter& filter) noexcept {
  Impl& f = *impl_;
  if (f.conn && f.mode != OpenMode::output && f.where != Impl::Where::none && f.key_of_reference == 1 &&
      !f.peeked) {
    std::string error;
    if (std::optional<FileStatus> walked = walk_next(area, error, filter.test_, filter.crew_)) return set(*walked, error);
  }
  // Through SQLite, READ NEXT after READ NEXT; when none is wanted, the
  // position goes back to where it was, after the last record handed over.
  const Impl::Where where = f.where;
  const std::string key1 = f.pos_key1, key2 = f.pos_key2;
  std::vector<char> scratch(spec_.record_length);
  FileStatus s;
  while ((s = read_next(scratch.data())).ok()) {
    if ((*filter.test_)(scratch.data())) {
      std::memcpy(area, scratch.data(), spec_.record_length);
      return s;
    }
  }
  if (f.conn && f.where != Impl::Where::none && s.end()) {
    f.reset_cursor();
    f.where = where;
    f.pos_key1 = key1;
    f.pos_key2 = key2;
  }
  return s;
}

FileStatus IndexedFile::read_next(char* area) noexcept { return read_in_order(area, true); }

FileStatus IndexedFile::read_previous(char* area) noexcept { return read_in_order(area, false); }

// READ NEXT (forward) and READ PREVIOUS: the running statement goes on while
// the reads keep their direction; otherwise a new one starts from the
// position, taking the record positioned on when a START placed it there.
FileStatus IndexedFile::read_in_order(char* area, bool forward) noexcept {
  Impl& f = *impl_;
  if (!f.conn) return set(kNotOpen);
  if (f.mode == OpenMode::output) return set(kNoRead);
  if (f.where == Impl::Where::none) return set(kNoPosition);
  if (f.where == Impl::Where::before_first && !forward) return set(kEnd);
  const int ki = f.key_of_reference - 1;
  std::string error;
  // A run of reads forward long enough to be a pass over the file goes on
  // by the walk over its pages; a few reads (a page of a list) stay with
  // SQLite, whose page cache holds what they read.
  if (forward && ki == 0 && !f.peeked && (f.walk || f.reads_in_a_row >= kReadsBeforeWalk)) {
    if (std::optional<FileStatus> walked = walk_next(area, error, nullptr, nullptr)) return set(*walked, error);
  }
  int rc;
  if (f.cursor && f.cursor_forward == forward) {
    rc = f.peeked ? SQLITE_ROW : sqlite3_step(f.cursor);
    f.peeked = false;
    ++f.reads_in_a_row;
  } else {
    begin_reading(f);
    const bool inclusive = f.where != Impl::Where::after;
    sqlite3_stmt* s = (forward ? f.st.next : f.st.prev)[ki][inclusive ? 1 : 0];
    if (f.where == Impl::Where::before_first) {
      sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
      if (ki == 1) sqlite3_bind_blob(s, 2, "", 0, SQLITE_STATIC);
    } else if (ki == 0) {
      sqlite3_bind_blob(s, 1, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(s, 1, f.pos_key2.data(), static_cast<int>(f.pos_key2.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(s, 2, f.pos_key1.data(), static_cast<int>(f.pos_key1.size()), SQLITE_TRANSIENT);
    }
    f.cursor = s;
    f.cursor_forward = forward;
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

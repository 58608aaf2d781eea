// The output builder: a file opened for output is built new as a temporary
// beside the old one (building_name()), its records taken in any key
// order, and at close it takes the old file's place, durable, by rename.
#include <fcntl.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "platform/file_descriptor.h"
#include "platform/file_service/file_set.h"
#include "platform/file_service/indexed_file_impl.h"
#include "platform/thread.h"

namespace olvd {

namespace {

// Inserts rows row(0) .. row(n - 1), in that order, many to a statement:
// the rows go in at a fraction of the cost of one statement each.
template <typename Row>
int insert_rows(IndexedFile::Impl& f, const IndexedFileSpec& spec, std::size_t n, const Row& row) {
  auto bind_row = [&](sqlite3_stmt* s, int first, const char* r) {
    sqlite3_bind_blob(s, first, r + spec.key1.offset, static_cast<int>(spec.key1.length), SQLITE_STATIC);
    if (spec.key2)
      sqlite3_bind_blob(s, first + 1, r + spec.key2->offset, static_cast<int>(spec.key2->length), SQLITE_STATIC);
    else
      sqlite3_bind_null(s, first + 1);
    sqlite3_bind_blob(s, first + 2, r, static_cast<int>(spec.record_length), SQLITE_STATIC);
  };
  if (n >= kRowsPerInsert && !f.st.insert_many) {
    std::string sql = "INSERT INTO records (key1, key2, data) VALUES (?, ?, ?)";
    for (std::size_t i = 1; i < kRowsPerInsert; ++i) sql += ", (?, ?, ?)";
    if (sqlite3_prepare_v2(f.conn->db, sql.c_str(), -1, &f.st.insert_many, nullptr) != SQLITE_OK)
      return sqlite3_errcode(f.conn->db);
  }
  std::size_t next = 0;
  int rc = SQLITE_DONE;
  for (; next + kRowsPerInsert <= n && rc == SQLITE_DONE; next += kRowsPerInsert) {
    for (std::size_t i = 0; i < kRowsPerInsert; ++i)
      bind_row(f.st.insert_many, static_cast<int>(i * 3 + 1), row(next + i));
    rc = sqlite3_step(f.st.insert_many);
    sqlite3_reset(f.st.insert_many);
  }
  for (; next < n && rc == SQLITE_DONE; ++next) {
    bind_row(f.st.insert, 1, row(next));
    rc = sqlite3_step(f.st.insert);
    sqlite3_reset(f.st.insert);
  }
  return rc;
}

// The records written in key order that wait for a full statement.
int flush_batch(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  if (f.batched == 0) return SQLITE_DONE;
  int rc = insert_rows(f, spec, f.batched, [&](std::size_t i) { return f.batch.data() + i * spec.record_length; });
  f.batched = 0;
  return rc;
}

int flush_pending(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  if (int rc = flush_batch(f, spec); rc != SQLITE_DONE) return rc;
  if (!f.pending) return SQLITE_DONE;
  const std::vector<std::uint32_t> order = f.pending->sorted();
  // Gathered in key order a run at a time, the records reach SQLite one
  // after the other rather than from all over the store.
  constexpr std::size_t kRun = 4096;
  std::vector<char> run(std::min(order.size(), kRun) * spec.record_length);
  for (std::size_t from = 0; from < order.size(); from += kRun) {
    const std::size_t n = std::min(kRun, order.size() - from);
    f.pending->gather(order.data() + from, n, run.data());
    int rc = insert_rows(f, spec, n, [&](std::size_t i) { return run.data() + i * spec.record_length; });
    if (rc != SQLITE_DONE) return rc;
  }
  return SQLITE_DONE;
}

bool sync_path(const std::string& path, int flags) {
  const FileDescriptor fd(::open(path.c_str(), flags));
  return fd.ok() && ::fsync(fd.get()) == 0;
}

constexpr std::size_t kPullBackLimit = 20000;

// Moves the records written so far out of the new file into the waiting
// records.
int pull_back(IndexedFile::Impl& f, const IndexedFileSpec& spec) {
  sqlite3_stmt* s = f.st.next[0][1];
  sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    if (sqlite3_column_bytes(s, 0) != static_cast<int>(spec.record_length)) continue;
    const char* data = static_cast<const char*>(sqlite3_column_blob(s, 0));
    f.pending->add(data);
  }
  sqlite3_reset(s);
  if (rc != SQLITE_DONE) return rc;
  if (sqlite3_exec(f.conn->db, "DELETE FROM records", nullptr, nullptr, nullptr) != SQLITE_OK)
    return sqlite3_errcode(f.conn->db);
  f.have_last = false;
  f.last_key1.clear();
  f.streamed = 0;
  return SQLITE_DONE;
}

// The status of a failed statement of the build, and SQLite's words.
FileStatus fail_write(IndexedFile::Impl& f, int rc, std::string& error) {
  error = sqlite_error(f.conn->db, f.building.c_str());
  return status_of_sqlite(rc);
}

}  // namespace

// The records an output held are freed at its close, but the allocator
// keeps large freed blocks (each one freed raises the size it maps pages
// of their own for), so a program that builds a file and goes on would
// keep the megabytes of the build: they go back to the system here.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

FileStatus finish_output(IndexedFile::Impl& f, const IndexedFileSpec& spec, const std::string& path,
                         std::string& error) {
  sqlite3* db = f.conn->db;
  int rc = flush_pending(f, spec);
  bool ok = rc == SQLITE_DONE;
  if (ok && spec.key2) ok = exec(db, kCreateKey2Index);
  if (ok) ok = exec(db, "COMMIT");
  if (!ok) error = sqlite_error(db, f.building.c_str());
  f.st.finalize();
  f.conn.reset();
  // The old file's permissions and owner, durable, before it takes its place.
  if (ok) take_mode_of(f.replacing, f.building);
  if (ok && !sync_path(f.building, O_RDONLY)) {
    ok = false;
    error = f.building + ": " + std::strerror(errno);
  }
  if (ok && ::rename(f.building.c_str(), f.replacing.c_str()) != 0) {
    ok = false;
    error = path + ": " + std::strerror(errno);
  }
  if (ok) sync_path(directory_of(f.replacing), O_RDONLY | O_DIRECTORY);
  if (!ok) ::unlink(f.building.c_str());
  f.pending.reset();
  f.where = IndexedFile::Impl::Where::none;
  return ok ? kOk : kFailure;
}

// In ascending key order records go straight into the new file; a record
// out of that order waits, sorted in at close.
FileStatus write_to_output(IndexedFile::Impl& f, const IndexedFileSpec& spec, const char* area, std::string& error) {
  std::string_view key(area + spec.key1.offset, spec.key1.length);
  if (!f.have_last || key > std::string_view(f.last_key1)) {
    if (f.pending->empty()) {
      if (f.batch.empty()) f.batch.resize(kRowsPerInsert * spec.record_length);
      std::memcpy(f.batch.data() + f.batched * spec.record_length, area, spec.record_length);
      if (++f.batched == kRowsPerInsert) {
        int rc = flush_batch(f, spec);
        if (rc != SQLITE_DONE) return fail_write(f, rc, error);
      }
      f.last_key1.assign(key);
      f.have_last = true;
      ++f.streamed;
      return kOk;
    }
  }
  if (f.have_last && key == std::string_view(f.last_key1)) return kDuplicate;
  if (int rc = flush_batch(f, spec); rc != SQLITE_DONE) return fail_write(f, rc, error);
  if (f.pending->empty() && f.streamed <= kPullBackLimit) {
    // Few records went straight in: take them back, so that from now on
    // every duplicate is found in memory.
    if (int rc = pull_back(f, spec); rc != SQLITE_DONE) return fail_write(f, rc, error);
  }
  if (f.have_last && key <= std::string_view(f.last_key1)) {
    sqlite3_stmt* e = f.st.exists;
    bind_key(e, 1, area, spec.key1);
    int rc = sqlite3_step(e);
    sqlite3_reset(e);
    if (rc == SQLITE_ROW) return kDuplicate;
    if (rc != SQLITE_DONE) return fail_write(f, rc, error);
  }
  return f.pending->add(area) ? kOk : kDuplicate;
}

void IndexedFile::close_together(std::initializer_list<IndexedFile*> files) noexcept {
  std::vector<IndexedFile*> outputs;
  for (IndexedFile* file : files)
    if (file->impl_->conn && file->impl_->mode == OpenMode::output) outputs.push_back(file);
  if (outputs.size() > 1 && sqlite3_threadsafe() != 0) {
    quiesce();
    for (IndexedFile* file : outputs) open_files().remove(file->impl_.get());
    // Each output but the first on a thread of its own (when one can be
    // started), the first on this one.
    std::vector<FileStatus> results(outputs.size(), kOk);
    std::vector<std::string> errors(outputs.size());
    auto finish = [&](std::size_t i) {
      IndexedFile& file = *outputs[i];
      results[i] = finish_output(*file.impl_, file.spec_, file.path_, errors[i]);
    };
    std::deque<Thread> threads(outputs.size() - 1);
    for (std::size_t i = 1; i < outputs.size(); ++i) threads[i - 1].run([&finish, i] { finish(i); });
    finish(0);
    for (Thread& t : threads) t.join();
    release_freed_memory();
    for (std::size_t i = 0; i < outputs.size(); ++i) (void)outputs[i]->set(results[i], errors[i]);
  }
  // The rest (all of them, when there was but one output) one after the other.
  for (IndexedFile* file : files)
    if (file->is_open()) (void)file->close();
}

void IndexedFile::abandon() noexcept {
  Impl& f = *impl_;
  if (f.conn && f.mode == OpenMode::output) {
    open_files().remove(impl_.get());
    f.st.finalize();
    f.conn.reset();
    ::unlink(f.building.c_str());
    f.pending.reset();
    release_freed_memory();
    f.where = Impl::Where::none;
    (void)set(kOk);
    return;
  }
  (void)close();
}

}  // namespace olvd

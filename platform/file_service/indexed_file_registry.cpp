// The registry of the open files of the process (indexed_file_impl.h).
#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

// Keeps one mutex-guarded list of open files, each entry tagged with the thread that added it, so
// that quiesce() ends the reads of the calling thread's files alone. The lock covers the list and
// not the files: of_this_thread() returns a copy of the pointers.
void OpenFiles::add(IndexedFile::Impl* f) {
  std::lock_guard<std::mutex> lock(m_);
  files_.push_back({f, std::this_thread::get_id()});
}

void OpenFiles::remove(IndexedFile::Impl* f) {
  std::lock_guard<std::mutex> lock(m_);
  std::erase_if(files_, [f](const Entry& e) { return e.file == f; });
}

std::vector<IndexedFile::Impl*> OpenFiles::of_this_thread() {
  std::lock_guard<std::mutex> lock(m_);
  std::vector<IndexedFile::Impl*> mine;
  for (const Entry& e : files_)
    if (e.owner == std::this_thread::get_id()) mine.push_back(e.file);
  return mine;
}

OpenFiles& open_files() {
  static OpenFiles files;
  return files;
}

void quiesce() {
  const std::vector<IndexedFile::Impl*> mine = open_files().of_this_thread();
  for (IndexedFile::Impl* f : mine) f->reset_cursor();
  // Cursors are all reset before the first COMMIT, so none is still reading on a connection that
  // files share.
  for (IndexedFile::Impl* f : mine) {
    if (f->conn && f->conn->reading) {
      sqlite3_exec(f->conn->db, "COMMIT", nullptr, nullptr, nullptr);
      f->conn->reading = false;
    }
  }
}

}  // namespace olvd

// The registry of the open files of the process (indexed_file_impl.h).
#include <algorithm>

#include "platform/file_service/indexed_file_impl.h"

namespace olvd {

std::vector<IndexedFile::Impl*>& open_files() {
  static std::vector<IndexedFile::Impl*> files;
  return files;
}

void quiesce() {
  for (IndexedFile::Impl* f : open_files()) f->reset_cursor();
  for (IndexedFile::Impl* f : open_files()) {
    if (f->conn && f->conn->reading) {
      sqlite3_exec(f->conn->db, "COMMIT", nullptr, nullptr, nullptr);
      f->conn->reading = false;
    }
  }
}

void forget_open_file(IndexedFile::Impl* f) {
  auto& files = open_files();
  files.erase(std::remove(files.begin(), files.end(), f), files.end());
}

}  // namespace olvd

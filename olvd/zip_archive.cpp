/*
 * Reads zip members as bounded streams and builds new archives through libzip. Both classes keep
 * the libzip handle as a void*, so the header needs no zip.h, and open() must succeed before
 * members are opened or added. A Member inflates on the caller's thread, or with read-ahead on a
 * thread that fills chunks circulating through two queues: full ones to the reader, empty ones
 * back. The writer only registers sources; their bytes are read and compressed in close().
 */
#include "olvd/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/handoff.h"
#include "platform/thread.h"

#include "platform/text_encoding.h"

namespace olvd::cli {

namespace {

zip_t* archive_of(void* p) { return static_cast<zip_t*>(p); }

std::string error_text(int code) {
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

}  // namespace

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_of(archive_));
}

bool ZipReader::open(const std::string& path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!archive_) {
    error_ = code == ZIP_ER_NOZIP ? "not a zip archive"
             : code == ZIP_ER_INCONS ? "a damaged zip archive"
                                     : error_text(code);
    return false;
  }
  return true;
}

bool ZipReader::has(const std::string& name) const {
  return archive_ && zip_name_locate(archive_of(archive_), name.c_str(), 0) >= 0;
}

// Chunks go round: inflated into, handed over full, given back.
struct ZipReader::Member::Ahead {
  struct Chunk {
    std::vector<char> bytes = std::vector<char>(1 << 18);
    long count = 0;  // -1: the inflating failed (error_ says why)
  };
  static constexpr std::size_t kChunks = 4;
  Handoff<std::unique_ptr<Chunk>> full{kChunks}, empty{kChunks};
  std::unique_ptr<Chunk> taking;
  std::size_t at = 0;
  Thread thread;
};

ZipReader::Member::Member() = default;

// Stopping both queues releases the thread whichever one it waits on. The join must come before
// zip_fclose(), since inflate() may still be reading from file_.
ZipReader::Member::~Member() {
  if (ahead_ && ahead_->thread.running()) {
    ahead_->full.stop();
    ahead_->empty.stop();
    ahead_->thread.join();
  }
  if (file_) zip_fclose(static_cast<zip_file_t*>(file_));
}

long ZipReader::Member::read(char* to, std::size_t size) {
  if (!ahead_) return inflate(to, size);
  Ahead& a = *ahead_;
  // A used-up chunk goes back to the thread before the next is taken. A read never crosses chunks,
  // so a short count is not the end: with size 100000, a chunk of 262144 bytes gives 100000,
  // 100000 and 62144.
  while (!a.taking || a.at == static_cast<std::size_t>(a.taking->count)) {
    if (a.taking) (void)a.empty.give(std::move(a.taking));
    std::optional<std::unique_ptr<Ahead::Chunk>> c = a.full.take();
    if (!c) return 0;
    a.taking = std::move(*c);
    a.at = 0;
    if (a.taking->count < 0) return -1;
    if (a.taking->count == 0) return 0;
  }
  const std::size_t n = std::min(size, static_cast<std::size_t>(a.taking->count) - a.at);
  std::memcpy(to, a.taking->bytes.data() + a.at, n);
  a.at += n;
  return static_cast<long>(n);
}

long ZipReader::Member::next(std::string_view& bytes) {
  if (!ahead_) {
    if (buffer_.empty()) buffer_.resize(1 << 17);
    const long n = inflate(buffer_.data(), buffer_.size());
    bytes = std::string_view(buffer_.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    return n;
  }
  Ahead& a = *ahead_;
  bytes = {};
  // Giving the chunk back ends the loan of the previous view: from here on the thread may
  // overwrite those bytes.
  if (a.taking) (void)a.empty.give(std::move(a.taking));
  std::optional<std::unique_ptr<Ahead::Chunk>> c = a.full.take();
  if (!c) return 0;
  a.taking = std::move(*c);
  a.at = static_cast<std::size_t>(std::max(0L, a.taking->count));
  if (a.taking->count <= 0) return a.taking->count;
  bytes = std::string_view(a.taking->bytes.data(), a.at);
  return a.taking->count;
}

// Runs on the read-ahead thread when there is one, otherwise on the caller's, and never on both:
// read_ and error_ have no lock.
long ZipReader::Member::inflate(char* to, std::size_t size) {
  const zip_int64_t n = zip_fread(static_cast<zip_file_t*>(file_), to, size);
  if (n < 0) {
    error_ = printable(name_) + " cannot be read: " + zip_file_strerror(static_cast<zip_file_t*>(file_));
    return -1;
  }
  // Counts the bytes really inflated, whatever size the archive declares. Exactly bound_ bytes
  // still pass; the block that goes over is reported as -1.
  read_ += static_cast<std::uint64_t>(n);
  if (read_ > bound_) {
    error_ = printable(name_) + " expands to more than " + std::to_string(bound_ >> 20) +
             " MB, more than any catalogue needs";
    return -1;
  }
  return static_cast<long>(n);
}

std::unique_ptr<ZipReader::Member> ZipReader::open_member(const std::string& name, std::uint64_t bound,
                                                          bool read_ahead) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(archive_of(archive_), name.c_str(), 0, &st) != 0) {
    error_ = "it has no " + printable(name);
    return nullptr;
  }
  // Refuses early when the archive declares a size; inflate() counts all the same, as the
  // declaration may be wrong. A bound of 268435456 is told as 256 MB (268435456 >> 20).
  if ((st.valid & ZIP_STAT_SIZE) && st.size > bound) {
    error_ = printable(name) + " expands to more than " + std::to_string(bound >> 20) +
             " MB, more than any catalogue needs";
    return nullptr;
  }
  zip_file_t* f = zip_fopen(archive_of(archive_), name.c_str(), 0);
  if (!f) {
    error_ = printable(name) + " cannot be read: " + zip_strerror(archive_of(archive_));
    return nullptr;
  }
  std::unique_ptr<Member> m(new Member());
  m->file_ = f;
  m->name_ = name;
  m->bound_ = bound;
  if (!read_ahead) return m;
  m->ahead_ = std::make_unique<Member::Ahead>();
  Member::Ahead& a = *m->ahead_;
  for (std::size_t i = 0; i < Member::Ahead::kChunks; ++i) (void)a.empty.give(std::make_unique<Member::Ahead::Chunk>());
  Member* member = m.get();
  const bool started = a.thread.start([member, &a] {
    for (;;) {
      std::optional<std::unique_ptr<Member::Ahead::Chunk>> c = a.empty.take();
      if (!c) return;
      Member::Ahead::Chunk& chunk = **c;
      chunk.count = member->inflate(chunk.bytes.data(), chunk.bytes.size());
      const bool last = chunk.count <= 0;
      // The chunk with count 0 or -1 is handed over too, because it carries the end or the failure
      // to the reader; inflate() has set error_ before that. A refused give() also ends the
      // thread.
      if (!a.full.give(std::move(*c)) || last) return a.full.done();
    }
  });
  if (!started) m->ahead_.reset();  // inflated as it is read
  return m;
}

bool ZipReader::read_whole(const std::string& name, std::uint64_t bound, std::string& text) {
  std::unique_ptr<Member> m = open_member(name, bound);
  if (!m) return false;
  text.clear();
  char buffer[1 << 14];
  long n;
  while ((n = m->read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  if (n < 0) error_ = m->error();
  return n == 0;
}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_of(archive_));
}

bool ZipWriter::open(const std::string& path) {
  int code = 0;
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive_) error_ = "cannot write " + printable(path) + ": " + error_text(code);
  return archive_ != nullptr;
}

// Tests the index first, so that a failed zip_file_add() is reported with its own error.
// zip_set_file_compression() only notes the method for close().
bool ZipWriter::added(long long index, const std::string& name, bool stored) {
  if (index < 0 || zip_set_file_compression(archive_of(archive_), static_cast<zip_uint64_t>(index),
                                            stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
    error_ = "cannot add " + name + ": " + zip_strerror(archive_of(archive_));
    return false;
  }
  return true;
}

bool ZipWriter::add(const std::string& name, std::string data, bool stored) {
  // The archive reads the bytes at close(): they are handed to it to free.
  void* copy = std::malloc(data.size() ? data.size() : 1);
  if (!copy) {
    error_ = "out of memory";
    return false;
  }
  std::copy(data.begin(), data.end(), static_cast<char*>(copy));
  // The last argument, 1, makes the source free `copy`. Until a source exists the memory is still
  // ours, hence the free() below.
  zip_source_t* source = zip_source_buffer(archive_of(archive_), copy, data.size(), 1);
  if (!source) {
    std::free(copy);
    error_ = "cannot add " + name + ": " + zip_strerror(archive_of(archive_));
    return false;
  }
  const zip_int64_t index = zip_file_add(archive_of(archive_), name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(source);
  return added(index, name, stored);
}

// The caller gives up the file whatever the result: it is closed here when no source can be made,
// otherwise by the source. Start 0 and length -1 take the whole file.
bool ZipWriter::add_file(const std::string& name, std::FILE* file) {
  zip_source_t* source = zip_source_filep(archive_of(archive_), file, 0, -1);
  if (!source) {
    std::fclose(file);
    error_ = "cannot add " + name + ": " + zip_strerror(archive_of(archive_));
    return false;
  }
  const zip_int64_t index = zip_file_add(archive_of(archive_), name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) zip_source_free(source);
  return added(index, name, false);
}

bool ZipWriter::close() {
  if (zip_close(archive_of(archive_)) != 0) {
    error_ = zip_strerror(archive_of(archive_));
    return false;
  }
  // A successful zip_close() has freed the handle, so the destructor must not discard it. After a
  // failure it is kept for the destructor.
  archive_ = nullptr;
  return true;
}

}  // namespace olvd::cli

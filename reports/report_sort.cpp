/*
 * Sorts library records on their key bytes and hands them over in order, keeping the full records
 * on disk meanwhile. The calls go start, release for each record, sort, deliver, end. Release
 * copies the keys into an entry and appends the record to a scratch file, where its place is its
 * release number. Sort reorders the entries only, and deliver turns them into a rank per place and
 * rereads the scratch file once per output window. The first failure is kept and makes each later
 * step return false.
 */
#include "reports/report_sort.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace olvd {

namespace {

constexpr std::size_t kRecord = LibRecord::size;
constexpr std::size_t kWork = WorkFile::kRecordLength;
// A whole number of records, so a full read of this size never cuts a record in two and
// fill_window can copy straight from the chunk.
constexpr std::size_t kScratchChunk = kRecord * 2048;  // 768 KiB
constexpr std::size_t kWindowBytes = 16u << 20;

// An unnamed file beside the work file; a file system without unnamed
// files gets one made and unlinked at once.
int open_scratch() {
  int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  char name[] = "./$$SORT.XXXXXX";
  fd = ::mkostemp(name, O_CLOEXEC);
  // With the name gone at once, the descriptor alone holds the file, and its space is given back
  // when end() closes it or the process stops.
  if (fd >= 0) ::unlink(name);
  return fd;
}

bool full_write(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of zero bytes leaves errno unset, so it is given a value here, because
      // flush_scratch builds its message from errno.
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads up to `n` bytes; the count read, or -1.
ssize_t full_read(int fd, char* p, std::size_t n) {
  // A count below n means that the end of the file was reached, since short reads are continued.
  // fill_window relies on this to stop.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

ReportSort::ReportSort(std::vector<Field> keys) : keys_(std::move(keys)) {
  std::size_t total = 0;
  for (const Field& f : keys_) total += f.length;
  // Set here, this makes start() refuse and release() take nothing, so the copying into the fixed
  // 45-byte key cannot run past its end.
  if (total > kMostKeyBytes) failure_ = "sort keys too long";
}

ReportSort::~ReportSort() { end(); }

bool ReportSort::fail(std::string why) {
  // Later problems are often consequences of the first, so its message stays. The false result
  // lets callers write "return fail(...)".
  if (failure_.empty()) failure_ = std::move(why);
  return false;
}

bool ReportSort::start() {
  if (failed()) return false;
  // Drops the descriptor and entries of an earlier use, so places count from 0 again. An earlier
  // failure is not cleared.
  end();
  scratch_fd_ = open_scratch();
  if (scratch_fd_ < 0) return fail(std::string("no scratch file: ") + std::strerror(errno));
  return true;
}

bool ReportSort::release(const LibRecord& r) {
  if (failed() || scratch_fd_ < 0) return false;
  // Places and ranks are 32-bit numbers, so the count has to fit in one too.
  if (entries_.size() >= UINT32_MAX) return fail("too many records");
  Entry e;
  // The comparison covers the whole key array, so bytes behind shorter keys must be the same in
  // every entry.
  std::memset(e.key, ' ', sizeof e.key);
  std::size_t at = 0;
  for (const Field& f : keys_) {
    std::memcpy(e.key + at, r.data() + f.offset, f.length);
    at += f.length;
  }
  e.place = static_cast<std::uint32_t>(entries_.size());
  try {
    entries_.push_back(e);
    scratch_buffer_.append(r.data(), kRecord);
  } catch (const std::bad_alloc&) {
    return fail("not enough memory");
  }
  if (scratch_buffer_.size() >= kScratchChunk) return flush_scratch();
  return true;
}

bool ReportSort::flush_scratch() {
  const bool ok = full_write(scratch_fd_, scratch_buffer_.data(), scratch_buffer_.size());
  scratch_buffer_.clear();
  if (!ok) return fail(std::string("scratch file: ") + std::strerror(errno));
  return true;
}

bool ReportSort::sort() {
  if (failed() || scratch_fd_ < 0) return false;
  if (!scratch_buffer_.empty() && !flush_scratch()) return false;
  // Swapping with an empty string gives the buffer's memory back, which clear() would not do.
  std::string().swap(scratch_buffer_);
  // The place breaks ties, so equal keys stay in release order.
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
    const int c = std::memcmp(a.key, b.key, sizeof a.key);
    return c != 0 ? c < 0 : a.place < b.place;
  });
  return true;
}

// The records whose rank lies in [first, first + count), read from the
// scratch file in one pass, into their slots of `window`.
bool ReportSort::fill_window(std::vector<char>& window, const std::vector<std::uint32_t>& rank,
                             std::uint32_t first, std::uint32_t count) {
  if (::lseek(scratch_fd_, 0, SEEK_SET) < 0) return fail(std::string("scratch file: ") + std::strerror(errno));
  std::vector<char> chunk(kScratchChunk);
  std::uint32_t place = 0;
  for (;;) {
    const ssize_t n = full_read(scratch_fd_, chunk.data(), chunk.size());
    if (n < 0) return fail(std::string("scratch file: ") + std::strerror(errno));
    const std::size_t records = static_cast<std::size_t>(n) / kRecord;
    // Here place numbers the records over all chunks, as release() did. Testing r >= first before
    // subtracting keeps the unsigned difference from wrapping.
    for (std::size_t i = 0; i < records && place < rank.size(); ++i, ++place) {
      const std::uint32_t r = rank[place];
      if (r >= first && r - first < count) {
        std::memcpy(window.data() + std::size_t{r - first} * kWork, chunk.data() + i * kRecord, kRecord);
      }
    }
    if (static_cast<std::size_t>(n) < chunk.size()) break;
  }
  if (place != rank.size()) return fail("scratch file is short");
  return true;
}

bool ReportSort::deliver(WorkFile& work) {
  if (failed() || scratch_fd_ < 0) return false;
  if (FileStatus s = work.open_output(); !s.ok()) return fail(work.last_error());
  try {
    const auto n = static_cast<std::uint32_t>(entries_.size());
    std::vector<std::uint32_t> rank(n);
    // Inverts the sorted order: entries with places 2, 0, 1 give rank[2] = 0, rank[0] = 1 and
    // rank[1] = 2. The entries are then no longer needed and are freed before the window is
    // allocated.
    for (std::uint32_t i = 0; i < n; ++i) rank[entries_[i].place] = i;
    std::vector<Entry>().swap(entries_);
    const std::uint32_t per_window =
        static_cast<std::uint32_t>(std::max<std::size_t>(1, kWindowBytes / kWork));
    // Every slot starts as blanks: the 128 bytes after each record stay so.
    std::vector<char> window(std::size_t{std::min(n, per_window)} * kWork, ' ');
    // A window holds 32,768 work records, so 100,000 records take four passes over the scratch
    // file, the last for 1,696 of them. With no records the loop is skipped and the work file
    // stays empty.
    for (std::uint32_t first = 0; first < n; first += per_window) {
      const std::uint32_t count = std::min(per_window, n - first);
      if (!fill_window(window, rank, first, count)) break;
      if (FileStatus s = work.write_records(window.data(), count); !s.ok()) {
        fail(work.last_error());
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    fail("not enough memory");
  }
  // Runs after a failed pass as well, so the work file is not left open; fail() still keeps the
  // earlier message.
  if (FileStatus s = work.close(); !s.ok() && s != FileStatus::not_open()) fail(work.last_error());
  return !failed();
}

void ReportSort::end() {
  if (scratch_fd_ >= 0) ::close(scratch_fd_);
  scratch_fd_ = -1;
  std::vector<Entry>().swap(entries_);
  std::string().swap(scratch_buffer_);
}

}  // namespace olvd

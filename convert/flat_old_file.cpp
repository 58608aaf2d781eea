#include "convert/flat_old_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "platform/file_descriptor.h"

namespace olvd {

namespace {

constexpr std::size_t kRecord = OldRecord::size;
constexpr unsigned char kEndOfFileMark = 0x1A;
constexpr std::size_t kScanRecords = 4096;   // records read at once by the check
constexpr std::size_t kWindowRecords = 1024;  // records read at once in order
constexpr std::size_t kBatchRecords = (8u << 20) / kRecord;  // records gathered by one pass

// Reads `length` bytes at `offset`, going on after short reads; how many
// were got (fewer only at the end of the file), or -1 with errno.
long long read_at(int fd, char* into, std::size_t length, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < length) {
    ssize_t n = ::pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

bool five_digits(const char* p) {
  for (int i = 0; i < 5; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

std::uint32_t value_of(const char* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 5; ++i) v = v * 10 + static_cast<std::uint32_t>(p[i] - '0');
  return v;
}

const char* shown(FlatOldFile::LineEnd e) {
  switch (e) {
    case FlatOldFile::LineEnd::lf: return "\"\\n\"";
    case FlatOldFile::LineEnd::crlf: return "\"\\r\\n\"";
    case FlatOldFile::LineEnd::none: break;
  }
  return "nothing";
}

}  // namespace

OldFileForm old_file_form(const std::string& path, std::string& why) {
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) {
    why = errno == ENOENT ? "was not found: there is no old catalogue to convert in this directory"
                          : std::string("cannot be read (") + std::strerror(errno) + ")";
    return OldFileForm::unusable;
  }
  if (!S_ISREG(sb.st_mode)) {
    why = "is not a file (a directory or a device)";
    return OldFileForm::unusable;
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) {
    why = std::string("cannot be read (") + std::strerror(errno) + ")";
    return OldFileForm::unusable;
  }
  char head[16] = {};
  long long got = read_at(fd.get(), head, sizeof head, 0);
  int read_errno = errno;
  (void)fd.close();
  if (got < 0) {
    why = std::string("cannot be read (") + std::strerror(read_errno) + ")";
    return OldFileForm::unusable;
  }
  // Every catalogue file of this system is a SQLite database; no export
  // begins so, since a record begins with its diskette number.
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (got == 16 && std::memcmp(head, kMagic, 16) == 0) return OldFileForm::indexed;
  return OldFileForm::flat;
}

FlatOldFile::~FlatOldFile() { close(); }

bool FlatOldFile::fail(std::string why) {
  if (error_.empty()) error_ = std::move(why);
  return false;
}

bool FlatOldFile::open(const std::string& path) {
  close();
  error_.clear();
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
  if (!scan()) {
    close();
    return false;
  }
  return true;
}

void FlatOldFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  order_.clear();
  order_.shrink_to_fit();
  window_.clear();
  window_.shrink_to_fit();
  window_count_ = 0;
  batch_.clear();
  batch_.shrink_to_fit();
  batch_first_ = batch_count_ = 0;
  rank_.clear();
  rank_.shrink_to_fit();
  scattered_ = false;
  next_ = 0;
}

// The check of open(): the line end from the first record, the length, then
// every record's number and line end, while the order is collected.
bool FlatOldFile::scan() {
  struct stat sb {};
  if (::fstat(fd_, &sb) != 0) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
  const auto size = static_cast<std::uint64_t>(sb.st_size);

  char head[kRecord + 2] = {};
  long long got = read_at(fd_, head, sizeof head, 0);
  if (got < 0) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
  line_end_ = LineEnd::none;
  if (got >= static_cast<long long>(kRecord + 1) && head[kRecord] == '\n')
    line_end_ = LineEnd::lf;
  else if (got >= static_cast<long long>(kRecord + 2) && head[kRecord] == '\r' && head[kRecord + 1] == '\n')
    line_end_ = LineEnd::crlf;
  const std::size_t end_length = line_end_ == LineEnd::none ? 0 : line_end_ == LineEnd::lf ? 1 : 2;
  stride_ = kRecord + end_length;

  // Whole records, the last one perhaps without its line end.
  auto whole = [&](std::uint64_t n) { return n % stride_ == 0 || (end_length > 0 && n % stride_ == kRecord); };
  // A final end-of-file mark goes first: after a last record without its
  // line end it makes a length that looks whole.
  data_length_ = size;
  char last = 0;
  const bool mark = size > 0 && read_at(fd_, &last, 1, size - 1) == 1 &&
                    static_cast<unsigned char>(last) == kEndOfFileMark && whole(size - 1);
  if (mark) {
    data_length_ = size - 1;
  } else if (!whole(size)) {
    std::string what = "is not an old catalogue: its length of " + std::to_string(size) +
                       " bytes is not a whole number of 384-byte records";
    if (end_length > 0) what += std::string(" each followed by ") + shown(line_end_);
    return fail(what);
  }
  const std::uint64_t count = (data_length_ + stride_ - 1) / stride_;
  if (count > std::numeric_limits<std::uint32_t>::max()) return fail("is not an old catalogue: far too large");

  order_.clear();
  order_.reserve(static_cast<std::size_t>(count));
  std::vector<char> buffer(kScanRecords * stride_);
  for (std::uint64_t first = 0; first < count; first += kScanRecords) {
    const std::uint64_t offset = first * stride_;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data_length_ - offset));
    got = read_at(fd_, buffer.data(), length, offset);
    if (got < 0) return fail(std::string("cannot be read (") + std::strerror(errno) + ")");
    if (static_cast<std::size_t>(got) != length) return fail("was cut short while it was being read");
    const std::uint64_t in_buffer = std::min<std::uint64_t>(kScanRecords, count - first);
    for (std::size_t i = 0; i < in_buffer; ++i) {
      const char* r = buffer.data() + i * stride_;
      const std::uint64_t number = first + i + 1;
      const std::string where = "record " + std::to_string(number) + " (at byte " +
                                std::to_string(offset + i * stride_) + ")";
      if (!five_digits(r))
        return fail("is not an old catalogue: " + where + " does not begin with a five-digit diskette number");
      const bool has_end = offset + (i + 1) * stride_ <= data_length_;
      if (has_end && end_length > 0) {
        bool same = line_end_ == LineEnd::lf ? r[kRecord] == '\n' : (r[kRecord] == '\r' && r[kRecord + 1] == '\n');
        if (!same)
          return fail("is not an old catalogue: " + where + " is not followed by " + shown(line_end_) +
                      " as the first record is");
      }
      order_.push_back(Entry{value_of(r), static_cast<std::uint32_t>(first + i)});
    }
  }
  std::sort(order_.begin(), order_.end(), [](const Entry& a, const Entry& b) {
    return a.number != b.number ? a.number < b.number : a.place < b.place;
  });
  // Runs of records that follow one another in the file shorter than 64 on
  // average: reading them run by run would be reading record by record.
  std::size_t breaks = 0;
  for (std::size_t i = 1; i < order_.size(); ++i) breaks += order_[i].place != order_[i - 1].place + 1;
  scattered_ = breaks > order_.size() / 64;
  if (scattered_) {
    rank_.resize(order_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) rank_[order_[i].place] = static_cast<std::uint32_t>(i);
  }
  next_ = 0;
  return true;
}

// One pass over the whole file that copies the records order_[from] and
// the ones after it, as many as a batch holds, into the batch in order.
bool FlatOldFile::fill_batch(std::size_t from) {
  const std::size_t count = std::min(kBatchRecords, order_.size() - from);
  batch_.resize(count * kRecord);
  std::vector<char> buffer(kScanRecords * stride_);
  const std::uint64_t records = order_.size();
  for (std::uint64_t first = 0; first < records; first += kScanRecords) {
    const std::uint64_t offset = first * stride_;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data_length_ - offset));
    long long got = read_at(fd_, buffer.data(), length, offset);
    if (got < 0) return fail(std::string("read error (") + std::strerror(errno) + ")");
    if (static_cast<std::size_t>(got) != length) return fail("was cut short while it was being converted");
    const std::uint64_t in_buffer = std::min<std::uint64_t>(kScanRecords, records - first);
    for (std::size_t i = 0; i < in_buffer; ++i) {
      const std::size_t at = rank_[first + i];
      if (at < from || at - from >= count) continue;
      const char* r = buffer.data() + i * stride_;
      if (!five_digits(r) || value_of(r) != order_[at].number) return fail("changed while it was being converted");
      std::memcpy(batch_.data() + (at - from) * kRecord, r, kRecord);
    }
  }
  batch_first_ = from;
  batch_count_ = count;
  return true;
}

// Reads the record order_[from] together with the records that follow it
// both in the order and in the file (all of them when the file is already
// in ascending order), up to the window's size.
bool FlatOldFile::fill_window(std::size_t from) {
  const std::uint32_t first = order_[from].place;
  std::size_t run = 1;
  while (run < kWindowRecords && from + run < order_.size() && order_[from + run].place == first + run) ++run;
  const std::uint64_t offset = std::uint64_t{first} * stride_;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(run * stride_, data_length_ - offset));
  if (window_.size() < length) window_.resize(length);
  long long got = read_at(fd_, window_.data(), length, offset);
  if (got < 0) return fail(std::string("read error (") + std::strerror(errno) + ")");
  if (static_cast<std::size_t>(got) != length) return fail("was cut short while it was being converted");
  window_first_ = first;
  window_count_ = run;
  return true;
}

FlatOldFile::Read FlatOldFile::read_next(OldRecord& area) {
  if (fd_ < 0) {
    fail("is not open");
    return Read::failed;
  }
  if (next_ >= order_.size()) return Read::end;
  if (scattered_) {
    if (batch_count_ == 0 || next_ < batch_first_ || next_ - batch_first_ >= batch_count_) {
      if (!fill_batch(next_)) return Read::failed;
    }
    std::memcpy(area.data(), batch_.data() + (next_ - batch_first_) * kRecord, kRecord);
    ++next_;
    return Read::record;
  }
  const Entry e = order_[next_];
  if (window_count_ == 0 || e.place < window_first_ || e.place - window_first_ >= window_count_) {
    if (!fill_window(next_)) return Read::failed;
  }
  const char* r = window_.data() + std::size_t{e.place - window_first_} * stride_;
  if (!five_digits(r) || value_of(r) != e.number) {
    fail("changed while it was being converted");
    return Read::failed;
  }
  std::memcpy(area.data(), r, kRecord);
  ++next_;
  return Read::record;
}

}  // namespace olvd

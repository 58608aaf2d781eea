// The walk over a records table's pages.  The table has no rowid, so it is
// kept as an index b-tree: interior pages (type 2) hold cells of a child
// page number and a row, every child's rows sorting before the cell's own
// row; leaf pages (type 10) hold cells of a row.  A row is a record of
// three columns (key1, key2, data), each a blob (key2 may be null).
#include "platform/file_service/page_walk.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace olvd {

namespace {

constexpr std::size_t kDeepest = 40;             // far deeper than any real file: a loop of pages

constexpr unsigned char kInteriorIndex = 2, kLeafIndex = 10;

std::uint32_t be16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A variable-length number of the file format at `p`, not reading past
// `end`; its length in bytes, 0 when it runs past the end.
std::size_t varint(const unsigned char* p, const unsigned char* end, std::uint64_t& v) {
  v = 0;
  for (std::size_t i = 0; i < 9; ++i) {
    if (p + i >= end) return 0;
    if (i == 8) {
      v = (v << 8) | p[i];
      return 9;
    }
    v = (v << 7) | (p[i] & 0x7f);
    if ((p[i] & 0x80) == 0) return i + 1;
  }
  return 0;
}

// Blobs sort as their bytes, a shorter one first when it is the other's start.
int compare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

PageWalk::PageWalk(ReadAt read, std::uint32_t root) : read_(std::move(read)), root_(root) {
  stack_.reserve(kDeepest + 1);
  sure_ = header();
}

// The header: the page size, the bytes of each page kept back, the page
// count, and a file in rollback mode with the standard payload fractions.
bool PageWalk::header() {
  unsigned char h[100];
  if (!read_(h, sizeof h, 0) || std::memcmp(h, "SQLite format 3", 16) != 0) return false;
  page_size_ = be16(h + 16) == 1 ? 65536 : be16(h + 16);
  if (page_size_ < 512 || page_size_ > 65536 || (page_size_ & (page_size_ - 1)) != 0) return false;
  if (h[18] != 1 || h[19] != 1) return false;  // WAL: the file alone is not the whole story
  if (h[21] != 64 || h[22] != 32 || h[23] != 32) return false;
  usable_ = page_size_ - h[20];
  if (usable_ < 480) return false;
  // The page count is the header's own only when it was written with it.
  if (be32(h + 24) != be32(h + 92)) return false;
  pages_ = be32(h + 28);
  if (root_ < 2 || root_ > pages_) return false;
  // The most of a row an index page holds itself; more goes to overflow pages.
  max_local_ = (usable_ - 12) * 64 / 255 - 23;
  cache_ = std::make_unique<Pages>(read_, page_size_, pages_);
  return true;
}

PageWalk::Step PageWalk::unsure() {
  sure_ = false;
  stack_.clear();
  return Step::unsure;
}

bool PageWalk::refused() {
  (void)unsure();
  return false;
}

// The pages of the walk, read in blocks of up to 64 pages (128 KiB at
// most) that start at a multiple of their length; the last four blocks are
// kept, for the leaves the walk steps back to.  The first block is one page
// long.  When the block read last had half its pages used or more, the
// next is twice as long; with less than a quarter used, half as long: the
// blocks grow where the file lies in key order (as a file built in key
// order mostly does, with an interior page now and then among its leaves)
// and stay single pages where it does not.
class PageWalk::Pages {
 public:
  Pages(ReadAt& read, std::uint32_t page_size, std::uint32_t pages)
      : read_(read), page_size_(page_size), pages_(pages),
        longest_(static_cast<std::uint32_t>(std::clamp<std::size_t>(kBlockBytes / page_size, 1, 64))) {}

  // The bytes of a page, valid until the next call; null when it could not
  // be read.
  const unsigned char* get(std::uint32_t page) {
    Block* b = holding(page);
    if (!b) b = read_block(page);
    if (!b) return nullptr;
    const std::uint64_t bit = std::uint64_t{1} << (page - b->first);
    if ((b->used & bit) == 0) {
      b->used |= bit;
      ++b->pages_used;
    }
    b->age = ++clock_;
    return b->bytes.get() + std::size_t{page - b->first} * page_size_;
  }

 private:
  static constexpr std::size_t kBlockBytes = 128 * 1024;
  struct Block {
    std::unique_ptr<unsigned char[]> bytes;  // room for `room` pages
    std::uint32_t room = 0;
    std::uint32_t first = 0, count = 0;  // count 0: holds nothing
    std::uint64_t used = 0, age = 0;
    std::uint32_t pages_used = 0;
  };

  Block* holding(std::uint32_t page) {
    for (Block& b : blocks_)
      if (b.count > 0 && page >= b.first && page - b.first < b.count) return &b;
    return nullptr;
  }

  // Reads the page's block into the block used least lately.
  Block* read_block(std::uint32_t page) {
    if (last_ && last_->count > 0) {
      if (last_->pages_used * 2 >= last_->count) length_ = std::min(length_ * 2, longest_);
      else if (last_->pages_used * 4 < last_->count) length_ = std::max(1u, length_ / 2);
    }
    Block* v = &blocks_[0];
    for (Block& b : blocks_)
      if (b.age < v->age) v = &b;
    v->count = 0;
    v->used = 0;
    v->pages_used = 0;
    last_ = v;
    const std::uint32_t first = (page - 1) / length_ * length_ + 1;
    const std::uint32_t count = std::min(length_, pages_ - first + 1);
    if (v->room < count) {
      v->bytes.reset(new unsigned char[std::size_t{count} * page_size_]);
      v->room = count;
    }
    if (!read_(v->bytes.get(), std::size_t{count} * page_size_, std::uint64_t{first - 1} * page_size_)) return nullptr;
    v->first = first;
    v->count = count;
    return v;
  }

  ReadAt& read_;
  const std::uint32_t page_size_, pages_, longest_;
  std::uint32_t length_ = 1;
  Block blocks_[4];
  Block* last_ = nullptr;  // the block read last
  std::uint64_t clock_ = 0;
};

PageWalk::~PageWalk() = default;

// Puts page `page` on the stack: an interior page is copied, a leaf stays
// in its block of the page cache (nothing else is read until it is done with).
bool PageWalk::push(std::uint32_t page) {
  if (page < 2 || page > pages_ || stack_.size() >= kDeepest) return false;
  const int depth = static_cast<int>(stack_.size());
  Frame f;
  const unsigned char* bytes = cache_->get(page);
  if (!bytes) return false;
  if (depth == leaf_depth_) {
    f.page = bytes;
  } else {
    f.copy.assign(bytes, bytes + page_size_);
    f.page = f.copy.data();
  }
  const unsigned char type = f.page[0];
  if (type != kLeafIndex && type != kInteriorIndex) return false;
  f.leaf = type == kLeafIndex;
  if (f.leaf && leaf_depth_ < 0) leaf_depth_ = depth;
  if (f.leaf != (depth == leaf_depth_)) return false;  // every leaf of a b-tree is as deep
  const std::uint32_t header = f.leaf ? 8 : 12;
  f.cells = be16(f.page + 3);
  if (header + 2 * f.cells > usable_) return false;
  if (!f.leaf) f.right = be32(f.page + 8);
  stack_.push_back(std::move(f));
  return true;
}

// Cell `i` of a page: its row, and for an interior page its child.  False
// for anything but a row of three blobs (key2 may be null) wholly on the page.
bool PageWalk::cell(const Frame& f, unsigned i, Row& row, std::uint32_t* child) const {
  const std::uint32_t header = f.leaf ? 8 : 12;
  const std::uint32_t at = be16(f.page + header + 2 * i);
  if (at < header + 2 * f.cells || at >= usable_) return false;
  const unsigned char* p = f.page + at;
  const unsigned char* end = f.page + usable_;
  if (!f.leaf) {
    if (end - p < 4) return false;
    if (child) *child = be32(p);
    p += 4;
  }
  std::uint64_t size = 0;
  std::size_t n = varint(p, end, size);
  if (n == 0) return false;
  p += n;
  if (size > max_local_ || size > static_cast<std::uint64_t>(end - p)) return false;
  const unsigned char* payload_end = p + size;
  std::uint64_t header_size = 0;
  n = varint(p, payload_end, header_size);
  if (n == 0 || header_size > size) return false;
  const unsigned char* types = p + n;
  const unsigned char* body = p + header_size;
  std::string_view* columns[3] = {&row.key1, &row.key2, &row.data};
  row.key2_null = false;
  for (int c = 0; c < 3; ++c) {
    std::uint64_t type = 0;
    n = varint(types, body, type);
    if (n == 0) return false;
    types += n;
    if (c == 1 && type == 0) {
      row.key2_null = true;
      row.key2 = {};
      continue;
    }
    if (type < 12 || type % 2 != 0) return false;  // not a blob
    const std::uint64_t length = (type - 12) / 2;
    if (length > static_cast<std::uint64_t>(payload_end - body)) return false;
    *columns[c] = std::string_view(reinterpret_cast<const char*>(body), length);
    body += length;
  }
  return types == p + header_size && body == payload_end;
}

bool PageWalk::seek(std::string_view after, bool inclusive) {
  stack_.clear();
  if (!sure_ || !push(root_)) return refused();
  auto beyond = [&](std::string_view key) {
    const int c = compare(key, after);
    return inclusive ? c >= 0 : c > 0;
  };
  for (;;) {
    Frame& f = stack_.back();
    Row row;
    std::uint32_t child = 0;
    unsigned i = 0;
    for (; i < f.cells; ++i) {
      if (!cell(f, i, row, &child)) return refused();
      if (beyond(row.key1)) break;
    }
    f.at = i;
    if (f.leaf) return true;
    f.descended = true;
    if (i == f.cells) child = f.right;
    if (!push(child)) return refused();
  }
}

PageWalk::Step PageWalk::next(Row& row) {
  if (!sure_) return Step::unsure;
  while (!stack_.empty()) {
    Frame& f = stack_.back();
    if (f.leaf) {
      if (f.at < f.cells) return cell(f, f.at++, row, nullptr) ? Step::row : unsure();
      stack_.pop_back();
      continue;
    }
    if (!f.descended) {
      std::uint32_t child = f.right;
      if (f.at < f.cells && !cell(f, f.at, row, &child)) return unsure();
      f.descended = true;
      if (!push(child)) return unsure();
      continue;
    }
    if (f.at < f.cells) {
      if (!cell(f, f.at, row, nullptr)) return unsure();
      ++f.at;
      f.descended = false;
      return Step::row;
    }
    stack_.pop_back();
  }
  return Step::end;
}

std::vector<std::string> PageWalk::part_keys(unsigned parts) const {
  std::vector<std::string> keys;
  if (stack_.empty() || stack_[0].leaf || stack_[0].cells == 0) return keys;
  // The root's rows part its children; part i starts at the row after
  // about i/parts of them.
  const Frame& root = stack_[0];
  const unsigned children = root.cells + 1;
  unsigned last = 0;
  for (unsigned i = 1; i < parts; ++i) {
    const unsigned after = (children * i + parts / 2) / parts;  // children before the part, rounded
    if (after <= last || after > root.cells) continue;
    last = after;
    Row row;
    if (!cell(root, after - 1, row, nullptr)) return {};
    keys.emplace_back(row.key1);
  }
  return keys;
}

struct SearchCrew::Shared {
  std::mutex m;
  std::condition_variable given;  // a job given, or the crew stopped
  std::condition_variable idle;   // every thread is done with the last start()'s job
  Job job;                        // of the last start(), run by every thread
  unsigned generation = 0;        // counts the start() calls
  bool stop = false;
  unsigned running = 0;
};

SearchCrew::SearchCrew(unsigned threads) : shared_(std::make_shared<Shared>()) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (unsigned i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([s = shared_] {
        unsigned seen = 0;
        for (;;) {
          Job job;
          {
            std::unique_lock<std::mutex> lock(s->m);
            s->given.wait(lock, [&] { return s->stop || s->generation != seen; });
            if (s->stop) return;
            seen = s->generation;
            job = s->job;
          }
          job();
          std::lock_guard<std::mutex> lock(s->m);
          if (--s->running == 0) s->idle.notify_all();
        }
      });
    } catch (...) {
      break;  // fewer threads
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SearchCrew::~SearchCrew() {
  {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->stop = true;
    shared_->given.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

bool SearchCrew::start(Job job) {
  std::lock_guard<std::mutex> lock(shared_->m);
  if (shared_->running > 0) return false;
  shared_->running = size();
  shared_->job = std::move(job);
  ++shared_->generation;
  shared_->given.notify_all();
  return true;
}

void SearchCrew::wait() {
  std::unique_lock<std::mutex> lock(shared_->m);
  shared_->idle.wait(lock, [&] { return shared_->running == 0; });
}

// A part of the file: from key `from` (included; for the first part, the
// place of the seek) to the next part's.  A part the crew walks keeps the
// rows it wants in batches of about 64 KiB (so that the threads meet once
// a batch, not once a row), with how its walk ended.  A row in a batch:
// key 1's length, key 2's length or 255 for null, the data's length in two
// bytes, then the three columns.
struct PageSearch::Part {
  static constexpr std::size_t kBatchBytes = 64 << 10;

  std::string from;
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> batches;
  std::size_t bytes = 0;
  PageSearch::End end = PageSearch::End::not_yet;

  static void add(std::string& batch, const PageWalk::Row& row) {
    const char lengths[4] = {static_cast<char>(row.key1.size()),
                             static_cast<char>(row.key2_null ? 255 : row.key2.size()),
                             static_cast<char>(row.data.size() >> 8), static_cast<char>(row.data.size() & 0xff)};
    batch.append(lengths, 4).append(row.key1).append(row.key2).append(row.data);
  }
  // The row at `at` of a batch; `at` moves past it.
  static void take(const std::string& batch, std::size_t& at, PageWalk::Row& row) {
    const auto* p = reinterpret_cast<const unsigned char*>(batch.data() + at);
    const std::size_t key1 = p[0], key2 = p[1] == 255 ? 0 : p[1], data = std::size_t{p[2]} << 8 | p[3];
    row.key2_null = p[1] == 255;
    const std::string_view all(batch);
    row.key1 = all.substr(at + 4, key1);
    row.key2 = all.substr(at + 4 + key1, key2);
    row.data = all.substr(at + 4 + key1 + key2, data);
    at += 4 + key1 + key2 + data;
  }
};

PageSearch::PageSearch(PageWalk::ReadAt read, std::uint32_t root, Judge judge, std::shared_ptr<SearchCrew> crew)
    : read_(read), root_(root), judge_(std::move(judge)), crew_(std::move(crew)), walk_(std::move(read), root) {}

PageSearch::~PageSearch() {
  if (!crew_started_) return;
  stop_ = true;
  for (auto& p : parts_) {
    std::lock_guard<std::mutex> lock(p->m);
    p->cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(room_m_);
    room_cv_.notify_all();
  }
  crew_->wait();
}

bool PageSearch::seek(std::string_view after, bool inclusive) {
  if (!walk_.seek(after, inclusive)) return false;
  if (!crew_ || crew_->size() == 0) return true;
  // Several parts for each thread, so that a thread that is done early
  // (this one, say, with few rows wanted) takes on more of them.
  std::vector<std::string> keys = walk_.part_keys(4 * (crew_->size() + 1));
  // Only the parts beyond the place.
  keys.erase(keys.begin(), std::find_if(keys.begin(), keys.end(), [&](const std::string& k) {
               return compare(k, after) > 0;
             }));
  if (keys.empty()) return true;
  std::vector<std::unique_ptr<Part>> parts;
  parts.push_back(std::make_unique<Part>());  // this thread's, from the place
  for (std::string& k : keys) {
    parts.push_back(std::make_unique<Part>());
    parts.back()->from = std::move(k);
  }
  parts_ = std::move(parts);
  next_part_ = 1;
  crew_started_ = crew_->start([this] { crew_member(); });
  if (!crew_started_) parts_.clear();  // a crew still busy (another search of the same filter): one walk
  return true;
}

// A thread of the crew: takes the next part no one has taken, while not
// too much waits to be handed over, and walks it.
void PageSearch::crew_member() {
  std::string batch;
  std::optional<PageWalk> walk;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(room_m_);
      room_cv_.wait(lock, [&] { return stop_.load() || waiting_.load() < kMostWaiting; });
    }
    if (stop_) return;
    const std::size_t i = next_part_.fetch_add(1);
    if (i >= parts_.size()) return;
    Part& part = *parts_[i];
    const std::string* to = i + 1 < parts_.size() ? &parts_[i + 1]->from : nullptr;
    End how = End::doubt;
    try {
      if (!walk) walk.emplace(read_, root_);
      how = walk_part(*walk, part, to, batch);
    } catch (...) {
      batch.clear();
    }
    if (how == End::not_yet) return;  // stopped
    if (!batch.empty() && !hand_over(part, batch)) return;
    std::lock_guard<std::mutex> lock(part.m);
    part.end = how;
    part.cv.notify_all();
    if (how == End::doubt) return;
  }
}

// Walks `part` up to `to` (null: to the end), handing over the rows wanted;
// not_yet when stopped.
PageSearch::End PageSearch::walk_part(PageWalk& walk, Part& part, const std::string* to, std::string& batch) {
  if (!walk.seek(part.from, true)) return End::doubt;
  PageWalk::Row row;
  while (!stop_) {
    const PageWalk::Step step = walk.next(row);
    if (step == PageWalk::Step::end) return to ? End::doubt : End::end;  // the part ended early
    if (step != PageWalk::Step::row) return End::doubt;
    if (to && compare(row.key1, *to) >= 0) return End::end;
    const Verdict v = judge_(row);
    if (v == Verdict::doubtful || row.data.size() > 0xffff) return End::doubt;
    if (v != Verdict::wanted) continue;
    Part::add(batch, row);
    if (batch.size() >= Part::kBatchBytes && !hand_over(part, batch)) return End::not_yet;
  }
  return End::not_yet;
}

// Hands a batch of a part over, waiting while a part holds its most; false
// when the search is stopped.
bool PageSearch::hand_over(Part& part, std::string& batch) {
  std::unique_lock<std::mutex> lock(part.m);
  part.cv.wait(lock, [&] { return stop_.load() || part.bytes < kMostInPart; });
  if (stop_) return false;
  part.bytes += batch.size();
  waiting_ += batch.size();
  part.batches.push_back(std::move(batch));
  batch.clear();
  part.cv.notify_all();
  return true;
}

PageWalk::Step PageSearch::next(PageWalk::Row& row) {
  for (;;) {
    if (walking_) {
      PageWalk::Step step = PageWalk::Step::row;
      if (held_) held_ = false;  // the row that ended the part before
      else step = walk_.next(row);
      const bool last = part_ + 1 >= parts_.size();
      if (step == PageWalk::Step::end && !last) return PageWalk::Step::unsure;  // the part ended early
      if (step != PageWalk::Step::row) return step;
      if (!last && compare(row.key1, parts_[part_ + 1]->from) >= 0) {
        // The next part: this thread's too when no one has taken it.
        ++part_;
        std::size_t free = part_;
        walking_ = next_part_.compare_exchange_strong(free, part_ + 1);
        held_ = walking_;
        continue;
      }
      switch (judge_(row)) {
        case Verdict::wanted: return step;
        case Verdict::passed_over: continue;
        case Verdict::doubtful: return PageWalk::Step::unsure;
      }
    }
    if (at_ < taken_.size()) {
      Part::take(taken_, at_, row);
      return PageWalk::Step::row;
    }
    Part& p = *parts_[part_];
    std::unique_lock<std::mutex> lock(p.m);
    p.cv.wait(lock, [&] { return !p.batches.empty() || p.end != End::not_yet; });
    if (!p.batches.empty()) {
      taken_ = std::move(p.batches.front());
      p.batches.pop_front();
      p.bytes -= taken_.size();
      p.cv.notify_all();
      lock.unlock();
      waiting_ -= taken_.size();
      {
        std::lock_guard<std::mutex> room(room_m_);
        room_cv_.notify_all();
      }
      at_ = 0;
      continue;
    }
    if (p.end == End::doubt) return PageWalk::Step::unsure;
    lock.unlock();
    if (++part_ == parts_.size()) return PageWalk::Step::end;
    std::size_t free = part_;
    if (next_part_.compare_exchange_strong(free, part_ + 1)) {
      // No one has taken the next part: this thread walks it.
      if (!walk_.seek(parts_[part_]->from, true)) return PageWalk::Step::unsure;
      walking_ = true;
    }
  }
}

}  // namespace olvd

// PageWalk: the rows of a file's records table in key-1 order, read
// straight from the pages of the database file, for the file service's
// reads in order.  A read in order through SQLite costs a page read and a
// statement step per row; the walk reads runs of pages at once and takes
// the rows out of them itself, several times faster over a whole file.
//
// The walk only reads.  It is sound only while the caller holds the file's
// shared lock (a read transaction of its connection is open, so that no
// other program can commit) and its connection has nothing uncommitted.
// It trusts nothing in the file: every offset and count is checked against
// the page, and whatever it does not know for certain (a row that is not
// three blobs, a payload on overflow pages, a page of another kind, a file
// in WAL mode, a failed read) ends the walk as `unsure`, where the caller
// goes on through SQLite from the last row handed over, so that what a
// reader sees is exactly what SQLite would give it.
//
// Only the file service uses it; it knows the file format, not SQLite.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace olvd {

class PageWalk {
 public:
  // Reads `n` bytes at `offset` of the database file; false when it could
  // not (the walk then ends as unsure).
  using ReadAt = std::function<bool(void* buffer, std::size_t n, std::uint64_t offset)>;

  // The file's header (its first 100 bytes) is read and checked; `root` is
  // the records table's root page.
  PageWalk(ReadAt read, std::uint32_t root);
  ~PageWalk();
  PageWalk(const PageWalk&) = delete;
  PageWalk& operator=(const PageWalk&) = delete;

  // One row: its three columns (key2 is null when `key2_null`).  The views
  // stay valid until the next call of next() or seek().
  struct Row {
    std::string_view key1, key2, data;
    bool key2_null = false;
  };
  enum class Step { row, end, unsure };

  // Places the walk before the first row whose key 1 is greater than
  // `after` (not less, when `inclusive`); an empty `after`, not inclusive,
  // is before the first row.  False when the file is not one the walk can
  // read (the caller then reads through SQLite).
  bool seek(std::string_view after, bool inclusive);
  Step next(Row& row);
  // After seek(): key 1 of root page rows that cut the file in up to
  // `parts` parts of about the same size, in order; empty when the root is
  // a leaf.
  std::vector<std::string> part_keys(unsigned parts) const;

 private:
  struct Frame {
    const unsigned char* page = nullptr;  // a leaf in the page cache, or `copy`
    std::vector<unsigned char> copy;      // an interior page, held while its children are walked
    bool leaf = false;
    unsigned cells = 0, at = 0;  // the cell to take (leaf) or the child to walk (interior)
    bool descended = false;      // interior: child `at` has been walked
    std::uint32_t right = 0;     // interior: the rightmost child
  };

  class Pages;

  bool header();
  bool push(std::uint32_t page);
  bool cell(const Frame& f, unsigned i, Row& row, std::uint32_t* child) const;
  Step unsure();   // the walk ends for good
  bool refused();  // the same, for seek()

  ReadAt read_;
  std::uint32_t root_;
  std::uint32_t page_size_ = 0, usable_ = 0, pages_ = 0, max_local_ = 0;
  int leaf_depth_ = -1;  // known once the first leaf is met: every leaf is as deep
  std::vector<Frame> stack_;
  bool sure_ = true;
  std::unique_ptr<Pages> cache_;
};

// SearchCrew: the threads that walk a PageSearch's further parts.  They
// are started when the crew is made, before the search: on a busy or
// virtual machine a new thread can wait a millisecond or more for a
// processor, as long as a part takes to walk.  The threads take no signals.
class SearchCrew {
 public:
  // Up to `threads` threads (fewer when they cannot be started).
  explicit SearchCrew(unsigned threads);
  ~SearchCrew();  // waits for a job under way
  SearchCrew(const SearchCrew&) = delete;
  SearchCrew& operator=(const SearchCrew&) = delete;

  unsigned size() const { return static_cast<unsigned>(threads_.size()); }
  using Job = std::function<void()>;
  // Runs `job` on every thread of the crew and returns; false, with
  // nothing started, while a job given before is still under way.
  bool start(Job job);
  // Waits until every thread is done with the last start()'s job.
  void wait();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> threads_;
};

// PageSearch: the rows of a walk that a test wants, in key-1 order.  The
// test (`Judge`) says of each row whether it is wanted, passed over, or
// doubtful (the search then ends as unsure).  With a crew, the file is cut
// in parts at rows of the root page: this thread walks the first, and the
// crew the others at the same time, each part taken by the first thread
// free for it.  A part the crew walks keeps the rows it wants until this
// thread comes to them (512 KiB of them at most: its walk waits when they
// are not taken, and no part is taken while 1 MiB waits in all); when this
// thread comes to a part no one has taken, it walks it itself.  The judge
// must then be a pure test of the row, safe to call from several threads.
class PageSearch {
 public:
  enum class Verdict { wanted, passed_over, doubtful };
  using Judge = std::function<Verdict(const PageWalk::Row&)>;

  // `crew` may be null: one walk, in this thread.
  PageSearch(PageWalk::ReadAt read, std::uint32_t root, Judge judge, std::shared_ptr<SearchCrew> crew);
  ~PageSearch();  // stops the crew's walks and waits for them
  PageSearch(const PageSearch&) = delete;
  PageSearch& operator=(const PageSearch&) = delete;

  // As PageWalk::seek(); the crew starts on the parts beyond the place.
  bool seek(std::string_view after, bool inclusive);
  // The next wanted row; its views stay valid until the next call.  (A
  // record's data is at most 65,535 bytes.)
  PageWalk::Step next(PageWalk::Row& row);

 private:
  struct Part;
  // At most this much of a part waits to be handed over, and no thread of
  // the crew takes a part while this much waits in all.
  static constexpr std::size_t kMostInPart = 512 << 10, kMostWaiting = 1 << 20;

  enum class End { not_yet, end, doubt };  // how the walk of a part ended (not_yet: stopped)
  void crew_member();
  End walk_part(PageWalk& walk, Part& part, const std::string* to, std::string& batch);
  bool hand_over(Part& part, std::string& batch);

  PageWalk::ReadAt read_;
  std::uint32_t root_;
  Judge judge_;
  std::shared_ptr<SearchCrew> crew_;
  bool crew_started_ = false;
  PageWalk walk_;
  // The parts in order; this thread starts on the first.  A part is taken
  // by whoever takes `next_part_` past it: by this thread when it gets
  // there first, else by a thread of the crew.
  std::vector<std::unique_ptr<Part>> parts_;
  std::atomic<std::size_t> next_part_{0};
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> waiting_{0};  // bytes of all parts waiting
  std::mutex room_m_;
  std::condition_variable room_cv_;  // less waits
  std::size_t part_ = 0;    // the part being handed over
  bool walking_ = true;     // this thread walks it (else it takes its batches)
  bool held_ = false;       // the walk's last row is the part's first, still to judge
  std::string taken_;       // the batch being handed over
  std::size_t at_ = 0;      // the next row in it
};

}  // namespace olvd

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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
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
  ~PageWalk();  // waits for a read of the second thread still under way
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
  // After seek(): key 1 of the root page's middle row, which parts the file
  // in two halves of about the same size; empty when the root is a leaf.
  std::string middle_key() const;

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

// PageSearch: the rows of a walk that a test wants, in key-1 order.  The
// test (`Judge`) says of each row whether it is wanted, passed over, or
// doubtful (the search then ends as unsure).  With `ahead`, a second thread
// walks the file's second half at the same time, from the root's middle
// row on, and keeps the rows it wants until this thread comes to them (a
// 2 MiB at most: it waits when they are not taken); the judge must then
// be a pure test of the row, safe to call from two threads.
class PageSearch {
 public:
  enum class Verdict { wanted, passed_over, doubtful };
  using Judge = std::function<Verdict(const PageWalk::Row&)>;

  PageSearch(PageWalk::ReadAt read, std::uint32_t root, Judge judge, bool ahead);
  ~PageSearch();  // stops the second thread and waits for it
  PageSearch(const PageSearch&) = delete;
  PageSearch& operator=(const PageSearch&) = delete;

  // As PageWalk::seek(); the second thread starts when the middle row lies
  // beyond the place.
  bool seek(std::string_view after, bool inclusive);
  // The next wanted row; its views stay valid until the next call.  (A
  // record's data is at most 65,535 bytes.)
  PageWalk::Step next(PageWalk::Row& row);

 private:
  struct Ahead;

  PageWalk::ReadAt read_;
  std::uint32_t root_;
  Judge judge_;
  bool parallel_;
  PageWalk walk_;
  std::string middle_;  // where the second half starts; empty: one walk only
  bool in_second_half_ = false;
  std::string taken_;  // the batch of the second half's rows being handed over
  std::size_t at_ = 0;  // the next row in it
  std::unique_ptr<Ahead> ahead_;
};

}  // namespace olvd

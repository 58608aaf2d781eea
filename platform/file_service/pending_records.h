// PendingRecords: the output builder's store of the records written to an
// output open out of key order.  They are held in memory until the file is
// closed, refused at once when their key is already held, and handed over
// in key order.  Only the file service uses it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/record.h"

namespace olvd {

// Records written out of key order to an output open, held until close.
// They sit in blocks that never move, with an open-addressing hash of their
// keys for finding duplicates at once.  A small filter of the keys' hashes
// stands in front of the hash table: a key the filter has never seen is
// new without a look at the table, which is far larger and out of the
// cache; the records held since the table was last brought up to date go
// into it, many at a time, only when the filter cannot tell.
class PendingRecords {
 public:
  PendingRecords(std::size_t record_length, Field key) : length_(record_length), key_(key) {}

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const char* at(std::size_t i) const { return blocks_[i / kPerBlock].get() + (i % kPerBlock) * length_; }

  // Holds a copy of the record; false (nothing held) when one with the same
  // key is already there.
  bool add(const char* record) {
    if ((count_ + 1) * 2 > hashes_.size()) grow();
    const std::uint32_t h = hash(record + key_.offset) | kTaken;
    const Mark mark = mark_of(h);
    std::uint64_t& word = filter_[mark.word];
    if ((word & mark.bits) == mark.bits) {
      index_the_rest();
      const std::size_t mask = hashes_.size() - 1;
      for (std::size_t i = h & mask; hashes_[i] != 0; i = (i + 1) & mask) {
        if (hashes_[i] == h && std::memcmp(at(indices_[i]) + key_.offset, record + key_.offset, key_.length) == 0)
          return false;
      }
    }
    word |= mark.bits;
    if (count_ % kPerBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kPerBlock * length_));
    std::memcpy(blocks_.back().get() + (count_ % kPerBlock) * length_, record, length_);
    record_hashes_.push_back(h);
    ++count_;
    return true;
  }

  // The indices of the records in key order.
  std::vector<std::uint32_t> sorted() const {
    auto v = std::make_unique_for_overwrite<Entry[]>(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      const char* k = at(i) + key_.offset;
      v[i] = {{prefix(k, 0), prefix(k, 8), prefix(k, 16)}, static_cast<std::uint32_t>(i)};
    }
    radix_sort(v.get(), count_, 0);
    std::vector<std::uint32_t> out(count_);
    for (std::size_t i = 0; i < count_; ++i) out[i] = v[i].index;
    return out;
  }

  // Copies the records order[0] .. order[n - 1] one after another into
  // `out`, asking for each a few records ahead, so that records spread
  // over the store come from memory while the ones before are copied.
  void gather(const std::uint32_t* order, std::size_t n, char* out) const {
    constexpr std::size_t kAhead = 16;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n) __builtin_prefetch(at(order[i + kAhead]));
      std::memcpy(out + i * length_, at(order[i]), length_);
    }
  }

 private:
  static constexpr std::size_t kPerBlock = 4096;
  static constexpr std::uint32_t kTaken = 0x80000000u;  // set in every hash held

  // The first 24 key bytes as three numbers that order as the bytes do, so
  // that keys of up to 24 bytes are ordered without reading the records.
  struct Entry {
    std::uint64_t prefix[3];
    std::uint32_t index;
  };
  // Byte `d` (0..23) of an entry's prefix.
  static unsigned byte_at(const Entry& e, unsigned d) {
    return static_cast<unsigned>(e.prefix[d / 8] >> (56 - 8 * (d % 8))) & 0xffu;
  }
  bool less(const Entry& a, const Entry& b) const {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    if (a.prefix[2] != b.prefix[2]) return a.prefix[2] < b.prefix[2];
    return key_.length > 24 &&
           std::memcmp(at(a.index) + key_.offset + 24, at(b.index) + key_.offset + 24, key_.length - 24) < 0;
  }
  // Sorts n entries that agree on their first d prefix bytes, a byte at a
  // time from the most significant, in place: each entry is swapped along
  // into the part of the run where its byte belongs.  A byte that is the
  // same in all of them costs one counting pass; a small run is sorted by
  // comparison.
  void radix_sort(Entry* v, std::size_t n, unsigned d) const {
    constexpr std::size_t kSmall = 64;
    for (; d < 24 && n > kSmall; ++d) {
      std::size_t count[256] = {};
      for (std::size_t i = 0; i < n; ++i) ++count[byte_at(v[i], d)];
      if (count[byte_at(v[0], d)] == n) continue;
      std::size_t next[256], end[256];
      for (std::size_t b = 0, sum = 0; b < 256; ++b) {
        next[b] = sum;
        end[b] = sum += count[b];
      }
      for (unsigned b = 0; b < 256; ++b) {
        while (next[b] < end[b]) {
          Entry e = v[next[b]];
          for (unsigned t = byte_at(e, d); t != b; t = byte_at(e, d)) std::swap(e, v[next[t]++]);
          v[next[b]++] = e;
        }
      }
      for (std::size_t b = 0, from = 0; b < 256; from += count[b++])
        if (count[b] > 1) radix_sort(v + from, count[b], d + 1);
      return;
    }
    std::sort(v, v + n, [this](const Entry& a, const Entry& b) { return less(a, b); });
  }

  // The key eight bytes at a time, each mixed in by a multiply.
  std::uint32_t hash(const char* key) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ key_.length;
    std::size_t i = 0;
    for (; i + 8 <= key_.length; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, key + i, 8);
      h = (h ^ w) * 0xff51afd7ed558ccdull;
      h ^= h >> 32;
    }
    if (i < key_.length) {
      std::uint64_t w = 0;
      std::memcpy(&w, key + i, key_.length - i);
      h = (h ^ w) * 0xc4ceb9fe1a85ec53ull;
      h ^= h >> 32;
    }
    h *= 0xff51afd7ed558ccdull;
    return static_cast<std::uint32_t>(h >> 32);
  }
  // Eight key bytes from `from` as a number that orders as the bytes do.
  std::uint64_t prefix(const char* key, std::size_t from) const {
    if (from + 8 <= key_.length) {
      std::uint64_t w;
      std::memcpy(&w, key + from, 8);
      return std::endian::native == std::endian::little ? __builtin_bswap64(w) : w;
    }
    std::uint64_t p = 0;
    for (std::size_t i = from; i < from + 8; ++i)
      p = (p << 8) | (i < key_.length ? static_cast<unsigned char>(key[i]) : 0u);
    return p;
  }
  // Where a key of hash h leaves its mark in the filter: three bits of one
  // word, from a second mix of the hash.
  struct Mark {
    std::size_t word;
    std::uint64_t bits;
  };
  Mark mark_of(std::uint32_t h) const {
    const std::uint64_t m = h * 0x9e3779b97f4a7c15ull;
    return {static_cast<std::size_t>(m >> 32) & (filter_.size() - 1),
            (1ull << (m & 63)) | (1ull << ((m >> 6) & 63)) | (1ull << ((m >> 12) & 63))};
  }
  // Puts the records held since the table was last brought up to date into
  // it, asking for each slot a few records ahead so that the misses of
  // several overlap.
  void index_the_rest() {
    constexpr std::size_t kAhead = 8;
    const std::size_t mask = hashes_.size() - 1;
    for (std::size_t r = indexed_; r < count_; ++r) {
      if (r + kAhead < count_) __builtin_prefetch(&hashes_[record_hashes_[r + kAhead] & mask], 1);
      std::size_t i = record_hashes_[r] & mask;
      while (hashes_[i] != 0) i = (i + 1) & mask;
      hashes_[i] = record_hashes_[r];
      indices_[i] = static_cast<std::uint32_t>(r);
    }
    indexed_ = count_;
  }
  // A table of twice the slots, and a filter of eight bits a slot (at least
  // sixteen a record), both made again from the records' hashes.
  void grow() {
    const std::size_t size = hashes_.empty() ? 1024 : hashes_.size() * 2;
    hashes_.assign(size, 0);
    indices_.resize(size);
    indexed_ = 0;
    index_the_rest();
    filter_.assign(size / 8, 0);
    for (std::uint32_t h : record_hashes_) {
      const Mark mark = mark_of(h);
      filter_[mark.word] |= mark.bits;
    }
  }

  std::size_t length_;
  Field key_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t count_ = 0;
  // A slot holds its key's hash (with kTaken set: 0 is an empty slot) and its
  // record's index, in two arrays, so that a probe reads only the hashes.
  // The table holds records 0 .. indexed_ - 1; every record's hash is kept
  // in record_hashes_, so that neither the table nor the filter reads the
  // records again to be brought up to date or made larger.
  std::vector<std::uint32_t> hashes_;
  std::vector<std::uint32_t> indices_;
  std::size_t indexed_ = 0;
  std::vector<std::uint32_t> record_hashes_;
  std::vector<std::uint64_t> filter_;  // the marks of every record held
};

}  // namespace olvd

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
// They sit in blocks that never move, with an open-addressing hash table
// of their keys for finding duplicates at once; the ordering is
// std::sort's.  The table is ours because std::unordered_set (a node a
// key, pointing into the blocks) made the whole of OLVDXREF on the largest
// catalogue (99,999 diskettes, page cache warm, the index's records all
// written out of key order) take 0.37 to 0.40 s against 0.22 s with this
// table (2027-01, Release build).  The filter of hashes in front of the
// table and the radix sort it once had were dropped: without them the
// same run took 0.20 to 0.22 s, no difference.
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
    const std::size_t mask = hashes_.size() - 1;
    std::size_t i = h & mask;
    for (; hashes_[i] != 0; i = (i + 1) & mask) {
      if (hashes_[i] == h && std::memcmp(at(indices_[i]) + key_.offset, record + key_.offset, key_.length) == 0)
        return false;
    }
    if (count_ % kPerBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<char[]>(kPerBlock * length_));
    std::memcpy(blocks_.back().get() + (count_ % kPerBlock) * length_, record, length_);
    hashes_[i] = h;
    indices_[i] = static_cast<std::uint32_t>(count_);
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
    std::sort(v.get(), v.get() + count_, [this](const Entry& a, const Entry& b) { return less(a, b); });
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
  bool less(const Entry& a, const Entry& b) const {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    if (a.prefix[2] != b.prefix[2]) return a.prefix[2] < b.prefix[2];
    return key_.length > 24 &&
           std::memcmp(at(a.index) + key_.offset + 24, at(b.index) + key_.offset + 24, key_.length - 24) < 0;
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
  // A table of twice the slots, made again from the records' keys.
  void grow() {
    const std::size_t size = hashes_.empty() ? 1024 : hashes_.size() * 2;
    hashes_.assign(size, 0);
    indices_.resize(size);
    for (std::size_t r = 0; r < count_; ++r) {
      const std::uint32_t h = hash(at(r) + key_.offset) | kTaken;
      std::size_t i = h & (size - 1);
      while (hashes_[i] != 0) i = (i + 1) & (size - 1);
      hashes_[i] = h;
      indices_[i] = static_cast<std::uint32_t>(r);
    }
  }

  std::size_t length_;
  Field key_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t count_ = 0;
  // A slot holds its key's hash (with kTaken set: 0 is an empty slot) and its
  // record's index, in two arrays, so that a probe reads only the hashes.
  std::vector<std::uint32_t> hashes_;
  std::vector<std::uint32_t> indices_;
};

}  // namespace olvd

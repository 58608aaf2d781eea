// PendingRecords: the output builder's store of the records written to an
// output open out of key order.  They are held in memory until the file is
// closed, refused at once when their key is already held, and handed over
// in key order.  Only the file service uses it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/record.h"

namespace olvd {

// Records written out of key order to an output open, held until close.
// They sit in blocks that never move, with an open-addressing hash of their
// keys for finding duplicates at once.
class PendingRecords {
 public:
  PendingRecords(std::size_t record_length, Field key) : length_(record_length), key_(key) {}

  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  const char* at(std::size_t i) const { return blocks_[i / kPerBlock].get() + (i % kPerBlock) * length_; }

  // Holds a copy of the record; false (nothing held) when one with the same
  // key is already there.
  bool add(const char* record) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t tag = std::uint64_t{hash(record + key_.offset)} << 32;
    std::size_t i = slot_of(tag);
    while (slots_[i] != 0) {
      if ((slots_[i] & ~kIndexMask) == tag &&
          std::memcmp(at((slots_[i] & kIndexMask) - 1) + key_.offset, record + key_.offset, key_.length) == 0)
        return false;
      i = (i + 1) & (slots_.size() - 1);
    }
    if (count_ % kPerBlock == 0) blocks_.push_back(std::make_unique<char[]>(kPerBlock * length_));
    std::memcpy(blocks_.back().get() + (count_ % kPerBlock) * length_, record, length_);
    slots_[i] = tag | ++count_;
    return true;
  }

  // The indices of the records in key order.
  std::vector<std::uint32_t> sorted() const {
    // The first 24 key bytes as three numbers that order as the bytes do,
    // so that keys of up to 24 bytes are ordered without reading the records.
    struct Entry {
      std::uint64_t prefix[3];
      std::uint32_t index;
    };
    std::vector<Entry> v(count_);
    for (std::size_t i = 0; i < count_; ++i) {
      const char* k = at(i) + key_.offset;
      v[i] = {{prefix(k, 0), prefix(k, 8), prefix(k, 16)}, static_cast<std::uint32_t>(i)};
    }
    std::sort(v.begin(), v.end(), [this](const Entry& a, const Entry& b) {
      if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
      if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
      if (a.prefix[2] != b.prefix[2]) return a.prefix[2] < b.prefix[2];
      return key_.length > 24 &&
             std::memcmp(at(a.index) + key_.offset + 24, at(b.index) + key_.offset + 24, key_.length - 24) < 0;
    });
    std::vector<std::uint32_t> out(count_);
    for (std::size_t i = 0; i < count_; ++i) out[i] = v[i].index;
    return out;
  }

 private:
  static constexpr std::size_t kPerBlock = 4096;
  // A slot holds the record's index + 1 in its low half, a 32-bit hash of
  // its key above it (0: empty).  The slot's place comes from that hash
  // alone, so the table grows without reading the records again.
  static constexpr std::uint64_t kIndexMask = 0xffffffffull;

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
  std::size_t slot_of(std::uint64_t tag) const {
    return static_cast<std::size_t>(tag >> 32) & (slots_.size() - 1);
  }
  // Eight key bytes from `from` as a number that orders as the bytes do.
  std::uint64_t prefix(const char* key, std::size_t from) const {
    std::uint64_t p = 0;
    for (std::size_t i = from; i < from + 8; ++i)
      p = (p << 8) | (i < key_.length ? static_cast<unsigned char>(key[i]) : 0u);
    return p;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, 0);
    for (std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t i = slot_of(slot & ~kIndexMask);
      while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = slot;
    }
  }

  std::size_t length_;
  Field key_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t count_ = 0;
  std::vector<std::uint64_t> slots_;
};

}  // namespace olvd

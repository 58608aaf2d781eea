// What a diskette is known as: the loaded hash-list entries held in memory
// and found by the digests of an image, and the DISK-KNW record that keeps
// a diskette's digests and the entry it was identified as.  Shared by
// identify and scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/known_texts.h"
#include "catalogue/knw_record.h"
#include "olvd/list_digests.h"
#include "platform/file_service/hash_lists.h"

namespace olvd::cli {

// The entries of the list file, each found by the digest it is matched by:
// its SHA-1 when it gives one, else its MD5, else its CRC-32 with the size
// (so an entry with a SHA-1 is never matched on its CRC-32 alone).  Once
// loaded, matches() may be called from several threads at once.
class EntryIndex {
 public:
  // Every entry of the catalogue's list file; false with `why` when it
  // cannot be read.  No list file: none, and true.
  bool load(std::string& why);
  void add(ListMatch m);
  std::vector<const ListMatch*> matches(const ListDigests& d) const;
  // The same for raw digests as views (a file of the file index): nothing
  // is allocated for a file that matches nothing.
  std::vector<const ListMatch*> matches(std::string_view sha1, std::string_view md5, std::string_view crc32,
                                        std::uint64_t size) const;
  bool empty() const { return entries_.empty(); }
  // Every entry, in list and set order, as the list file gives them.
  const std::vector<ListMatch>& entries() const { return entries_; }

 private:
  std::vector<ListMatch> entries_;
  // One bit per slot of a digest's leading bits, set for every digest an
  // entry is found by: a file whose digests meet no set bit is passed
  // over without a lookup in the map.  Measured on 5,000,000 files
  // against the 97,000 entries of mame-data's diskette lists (bench
  // identify_files_5m, January 2027): the map's lookups alone, three per
  // file, took 4.5 s of a run of 6.8 s, each a miss in the processor's
  // cache; this 512 KiB filter stays in it.
  static constexpr unsigned kFilterBits = 22;
  static std::size_t slot(std::string_view digest, char kind);
  std::vector<std::uint64_t> may_be_;
  std::unordered_multimap<std::string, std::size_t> by_digest_;
  // Whether any entry is found by its SHA-1, its MD5, its CRC-32: a digest
  // no entry is found by is not looked at (mame-data's lists all give
  // SHA-1s, so a file costs one test of the filter, not three).
  bool by_sha1_ = false, by_md5_ = false, by_crc32_ = false;
};

// "list:set part  description (publisher, year), diskette 2 of 4", made
// printable.
std::string described(const ListMatch& m);

// A DISK-KNW record of the digests of the image whose SHA-256 is `sha256`,
// and, with `match`, of what the diskette was identified as.
KnwRecord known_record(unsigned long number, const std::string& sha256, const ListDigests& d,
                       const ListMatch* match);
// What the diskette of `k` is identified as: the fields of `match` put,
// its digests left as they are.
void put_known_as(KnwRecord& k, const ListMatch& match);
// The digests a DISK-KNW record keeps, when it is of the image with this
// SHA-256; false when it is not (another content, or none kept).
bool kept_digests(const KnwRecord& k, const std::string& sha256, std::uint64_t bytes, ListDigests& d);

// UTF-8 text as code page 437, a character without a byte there as "?".
std::string cp437_or_question(std::string_view utf8);

// Makes DISK-KNW.DAT, empty, when it is missing; false with `why`.
bool make_known_file(std::string& why);

}  // namespace olvd::cli

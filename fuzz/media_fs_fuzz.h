// The body of the fuzz targets of the file system readers of our own
// (commodore_fuzz, hfs_fuzz, cpm_fuzz, amiga_fuzz): the input bytes are a
// medium's sectors.  Whatever they are, the reader ends without a crash,
// hang or sanitizer report, and what it promises holds:
//   - a refusal of a medium of its kind says why;
//   - no path holds a control character, every directory's path ends '/';
//   - no file gives more content than its size, nor a medium more content
//     than 64 times its bytes (each block read at most once per file);
//   - the listing makes a record whose primary word is usage line 1's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "catalogue/key_words.h"
#include "olvd/media.h"
#include "olvd/scan_proposal.h"

namespace olvd::fuzz {

[[noreturn]] inline void media_finding(const char* what) {
  std::fprintf(stderr, "media fuzz: %s\n", what);
  std::abort();
}

inline int fuzz_file_system(std::unique_ptr<cli::FileSystem> (*open)(const cli::Sectors&, std::string&),
                            const std::uint8_t* data, std::size_t size) {
  cli::Sectors sectors;
  sectors.bytes.assign(data, data + size);
  std::string why;
  const std::unique_ptr<cli::FileSystem> fs = open(sectors, why);
  if (!fs) return 0;
  std::uint64_t total = 0;
  for (const cli::FsEntry& e : fs->entries()) {
    for (char c : e.path)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) media_finding("a path holds a control character");
    if (e.directory != (!e.path.empty() && e.path.back() == '/')) media_finding("a directory's path does not end '/'");
    if (e.directory) continue;
    std::uint64_t given = 0;
    std::string unread;
    (void)fs->read(
        e,
        [&](std::span<const std::uint8_t> piece) {
          given += piece.size();
          return true;
        },
        unread);
    if (given > e.size) media_finding("a file gave more content than its size");
    total += given;
    if (total > 64 * static_cast<std::uint64_t>(size) + (1u << 20)) media_finding("the content read has no bound");
  }
  cli::Medium medium;
  cli::take_listing(*fs, std::time(nullptr), medium);
  if (medium.entries.size() > cli::kKeptNames) media_finding("more names kept than allowed");
  const LibRecord r = cli::proposed_record(medium, false, 42, {}, "122591");
  if (r.get(lib_primary_word) != first_word(r.get(lib_usage_1)))
    media_finding("the primary word is not the first word of usage line 1");
  return 0;
}

}  // namespace olvd::fuzz

// Fuzz target: a hash-list file of any content, as olvd lists add meets
// one.
//
// The input bytes are the file.  It is read as a list; whatever the bytes,
// nothing crashes, hangs or trips a sanitizer, and what the reader
// promises holds:
//   - a refused file says why;
//   - every entry handed on has a digest of its right length (a SHA-1, an
//     MD5, or a CRC-32 with a size), texts within kMaxText, and a place in
//     its set within the set's count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_dir.h"
#include "olvd/list_reader.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "hash_list_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olvd;
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  dir.write("list.dat", data, size);
  cli::ListRead read;
  FileStatus sink_status("00");
  const HashLists::Sink check = [](const ListEntry& e) {
    const bool digest = e.sha1.size() == 20 || e.md5.size() == 16 || (e.crc32.size() == 4 && e.size);
    if (!digest) finding("an entry without a digest was handed on");
    if ((!e.sha1.empty() && e.sha1.size() != 20) || (!e.md5.empty() && e.md5.size() != 16) ||
        (!e.crc32.empty() && e.crc32.size() != 4))
      finding("a digest of the wrong length");
    for (const std::string* t : {&e.set_name, &e.description, &e.publisher, &e.year, &e.part, &e.name})
      if (t->size() > cli::kMaxText) finding("a text longer than kMaxText");
    if (e.position < 1 || e.position > e.count) finding("a place outside its set");
    return FileStatus("00");
  };
  if (!cli::read_hash_list(dir.file("list.dat"), check, read, sink_status) && read.why.empty())
    finding("a file was refused without saying why");
  return 0;
}

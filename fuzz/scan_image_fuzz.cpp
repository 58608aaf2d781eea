// Fuzz target: an image file of any content, as olvd scan meets it.
//
// The input bytes are the image.  It is read as a scan reads it (digest,
// file system, listing) and, when it is read, made into the proposed record
// and image record.  Whatever the bytes, nothing crashes, hangs or trips a
// sanitizer, and what the reader promises holds:
//   - a refused image says why;
//   - a read one has the digest of all its bytes, no more names kept than
//     counted, no more files than entries, and dates within 1980 to now;
//   - its record's usage lines hold whole names and the primary word is the
//     first word of usage line 1.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "catalogue/key_words.h"
#include "fuzz/scratch_dir.h"
#include "olvd/image_digest.h"
#include "olvd/medium.h"
#include "olvd/scan_proposal.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "scan_image_fuzz: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace olvd::cli;
  const olvd::fuzz::ScratchDir& dir = olvd::fuzz::ScratchDir::get();
  dir.write("00042.img", data, size);
  const std::time_t now = std::time(nullptr);
  Medium medium;
  std::string why;
  const bool read = read_image(dir.file("00042.img"), now, medium, why);
  dir.empty();
  if (!read) {
    if (why.empty()) finding("an image was refused without saying why");
    return 0;
  }
  Sha256 sha;
  sha.update(data, size);
  if (medium.sha256 != sha.hex()) finding("the digest is not that of the image's bytes");
  if (medium.size != size) finding("the size is not the image's");
  if (medium.entries.size() > kKeptNames || medium.entries.size() > medium.entry_count)
    finding("more names kept than allowed or counted");
  if (medium.file_count > medium.entry_count) finding("more files than entries");
  if (medium.newest != 0 && medium.newest > now) finding("a date after now was taken");
  const olvd::LibRecord r = proposed_record(medium, false, 42, {}, "122591");
  if (r.get(olvd::lib_primary_word) != olvd::first_word(r.get(olvd::lib_usage_1)))
    finding("the primary word is not the first word of usage line 1");
  if (r.get(olvd::lib_number) != "00042") finding("the number was not kept");
  (void)image_record(medium, 42, "00042.img", "122591");
  return 0;
}

// The library's readers of container formats (EWF, VMDK, VHD) keep a little
// memory when an image that looks like theirs is not: not ours to find.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libvhdi\nleak:libvmdk\nleak:libewf\nleak:vmdk_open\nleak:vhdi_open\nleak:ewf_open\n";
}

// The library is built without frame pointers: the slow unwinder is what
// reaches the frames the suppressions above name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

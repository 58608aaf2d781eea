// Fuzz target: the hfs reader on sectors of any content (media_fs_fuzz.h).
#include "fuzz/media_fs_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return olvd::fuzz::fuzz_file_system(&olvd::cli::open_hfs, data, size);
}

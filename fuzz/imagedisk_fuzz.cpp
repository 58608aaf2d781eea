// Fuzz target: ImageDisk's own records (imagedisk.cpp) on a file of any
// content.  Whatever it is, the reader ends without a crash or sanitizer
// report, and what it promises holds: sectors read are exactly the
// geometry's bytes within the bound, every fault names a sector of the
// geometry once, and the deleted sectors added to a list keep it in order.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "olvd/media.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "imagedisk fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using olvd::cli::SectorFault;
  const std::span<const std::uint8_t> image(data, size);
  olvd::cli::Sectors s;
  if (olvd::cli::read_imagedisk(image, s)) {
    const std::uint64_t bytes = std::uint64_t{s.cylinders} * s.heads * s.sectors * s.sector_size;
    if (bytes != s.bytes.size() || bytes > olvd::cli::kMaxImageBytes) finding("the sectors are not the geometry's");
    std::set<std::tuple<unsigned, unsigned, unsigned>> seen;
    for (const SectorFault& f : s.faults) {
      if (f.cylinder >= s.cylinders || f.head >= s.heads || f.sector < s.first_sector_id ||
          f.sector - s.first_sector_id >= s.sectors)
        finding("a fault names a sector beyond the geometry");
      if (!seen.emplace(f.cylinder, f.head, f.sector).second) finding("a sector is named twice");
    }
  }
  std::vector<SectorFault> faults;
  olvd::cli::add_imagedisk_deleted_sectors(image, faults);
  for (std::size_t i = 1; i < faults.size(); ++i)
    if (std::tie(faults[i - 1].cylinder, faults[i - 1].head, faults[i - 1].sector) >=
        std::tie(faults[i].cylinder, faults[i].head, faults[i].sector))
      finding("the faults are not in order, or one is there twice");
  return 0;
}

// The module's entry point for read_media() (media.h): the readers of
// containers, wrapped images and the file systems of ours live in the
// image reader module beside The Sleuth Kit, with libdsk and libarchive.
#include "olvd/media.h"

extern "C" __attribute__((visibility("default"))) bool olvd_read_media_v1(
    const std::string& path, std::time_t now, std::vector<olvd::cli::FoundMedium>& found, std::string& why) {
  return olvd::cli::read_media(path, now, found, why);
}

extern "C" __attribute__((visibility("default"))) void olvd_prepare_container_readers_v1(unsigned count) {
  olvd::cli::prepare_container_readers(count);
}

// For the tests: a container's sectors, as the scan reads them or through
// libdsk alone.
extern "C" __attribute__((visibility("default"))) bool olvd_read_container_v1(
    std::span<const std::uint8_t> image, olvd::cli::Sectors& sectors, std::string& why, bool through_libdsk) {
  return olvd::cli::read_container(
      image, sectors, why, through_libdsk ? olvd::cli::ContainerReading::libdsk : olvd::cli::ContainerReading::fastest);
}

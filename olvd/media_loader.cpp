// read_media() for the program: the work is done in the image reader
// module (media_module.cpp), loaded on first use; the faults' text.
#include "olvd/image_loader.h"
#include "olvd/media.h"

namespace olvd::cli {

bool read_media(const std::string& path, std::time_t now, std::vector<FoundMedium>& found, std::string& why) {
  using ReadMedia = bool (*)(const std::string&, std::time_t, std::vector<FoundMedium>&, std::string&);
  auto entry = reinterpret_cast<ReadMedia>(images_module_entry("olvd_read_media_v1", why));
  return entry && entry(path, now, found, why);
}

void prepare_container_readers(unsigned count) {
  std::string why;
  auto entry = reinterpret_cast<void (*)(unsigned)>(images_module_entry("olvd_prepare_container_readers_v1", why));
  if (entry) entry(count);
}

std::string fault_text(const SectorFault& f) {
  const char* kind = f.kind == SectorFault::Kind::bad_data       ? "bad data"
                     : f.kind == SectorFault::Kind::deleted_data ? "deleted data"
                                                                 : "missing";
  return "C" + std::to_string(f.cylinder) + " H" + std::to_string(f.head) + " S" + std::to_string(f.sector) + " " +
         kind;
}

}  // namespace olvd::cli

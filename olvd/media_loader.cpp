// read_media() for the program: the work is done in the image reader
// module (media_module.cpp), loaded on first use; the faults' text.
#include "olvd/dfxml.h"
#include "olvd/image_loader.h"
#include "olvd/list_reader.h"
#include "olvd/media.h"

namespace olvd::cli {

bool read_media(const std::string& path, std::time_t now, std::vector<FoundMedium>& found, std::string& why) {
  using ReadMedia = bool (*)(const std::string&, std::time_t, std::vector<FoundMedium>&, std::string&);
  // The entry is found by name alone, so nothing checks this cast: ReadMedia must match
  // olvd_read_media_v1's signature in media_module.cpp.
  auto entry = reinterpret_cast<ReadMedia>(images_module_entry("olvd_read_media_v1", why));
  // Without an entry `found` keeps its old content, since only the module's read_media() clears
  // it.
  return entry && entry(path, now, found, why);
}

void prepare_container_readers(unsigned count) {
  std::string why;
  // The reason for a failed lookup is dropped here; read_media() does its own lookup with the
  // caller's `why`.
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

std::optional<SectorsRow> sectors_row(const FoundMedium& found) {
  // A container without faults still gets a row, for its name and digest.
  if (found.container.empty() && found.faults.empty()) return std::nullopt;
  SectorsRow row;
  row.container = found.container;
  row.sha256 = raw_of_hex(found.sectors_sha256, 32);
  for (std::size_t i = 0; i < found.faults.size(); ++i) {
    const SectorFault& f = found.faults[i];
    // Every fault is counted, also past kFaultsListed, so sectors_text() can take its total from
    // the counts.
    ++(f.kind == SectorFault::Kind::bad_data       ? row.bad
       : f.kind == SectorFault::Kind::deleted_data ? row.deleted
                                                   : row.missing);
    if (i < kFaultsListed) row.faults += (i ? ", " : "") + fault_text(f);
  }
  // With 203 faults the list ends ", and 3 more".
  if (found.faults.size() > kFaultsListed)
    row.faults += ", and " + std::to_string(found.faults.size() - kFaultsListed) + " more";
  return row;
}

std::string sectors_text(const SectorsRow& row, std::size_t listed) {
  std::string text = row.container.empty() ? "raw sectors" : row.container;
  const unsigned long all = row.bad + row.deleted + row.missing;
  if (all == 0) return text + ", every sector read whole";
  text += ", " + std::to_string(all) + (all == 1 ? " sector" : " sectors") + " not read whole:";
  std::string counts;
  const std::pair<unsigned long, const char*> kinds[] = {
      {row.bad, "bad data"}, {row.deleted, "deleted data"}, {row.missing, "missing"}};
  // Kinds with no sectors are left out: 1 bad and 2 missing give " 1 bad data, 2 missing".
  for (const auto& [n, kind] : kinds)
    if (n > 0) counts += std::string(counts.empty() ? " " : ", ") + std::to_string(n) + " " + kind;
  text += counts;
  if (row.faults.empty()) return text;
  // The first `listed` of the list, then how many more the counts hold.
  std::size_t end = 0;
  // Each round moves `end` to the separator after one more name: with `listed` 2, "A, B, C" is cut
  // after B. npos means the list ran out first.
  for (std::size_t i = 0; i < listed && end != std::string::npos; ++i) end = row.faults.find(", ", end ? end + 2 : 0);
  if (end == std::string::npos || listed >= all) return text + " (" + row.faults + ")";
  // The rest is counted anew, as the cut drops the row's own tail: of 250 faults the row says "50
  // more", but with `listed` 5 this says "245 more". The return above keeps the subtraction from
  // wrapping.
  return text + " (" + row.faults.substr(0, end) + ", and " + std::to_string(all - listed) + " more)";
}

std::string sectors_text_and_digest(const SectorsRow& row, std::size_t listed) {
  std::string text = sectors_text(row, listed);
  if (!row.sha256.empty()) text += ", sectors sha256 " + hex_of(row.sha256);
  return text;
}

}  // namespace olvd::cli

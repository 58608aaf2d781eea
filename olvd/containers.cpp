// The preservation containers, to sectors: ImageDisk, Teledisk (plain and
// advanced compression), CopyQM and the CPC's DSK and extended DSK, read
// through libdsk.  The one file that knows libdsk.
//
// The container is told by its first bytes and handed to libdsk as a copy
// in memory (a memfd), never as the user's file: libdsk opens images for
// update and would write back what it changed.  The geometry libdsk finds
// is checked against bounds before any sector is read, so a container
// whose tables lie is refused or read within kMaxImageBytes.
#include <cstddef>
#include <cstdio>
using std::size_t;
#include <libdsk.h>

#include <cstring>
#include <string>

#include "olvd/media.h"

namespace olvd::cli {

namespace {

struct Kind {
  const char* magic;
  std::size_t length;
  const char* driver;  // libdsk's name
  const char* name;
  const char* code;
};

constexpr Kind kKinds[] = {
    {"IMD ", 4, "imd", "ImageDisk", "IMD"},
    {"TD\0", 3, "tele", "Teledisk", "TD0"},
    {"td\0", 3, "tele", "Teledisk", "TD0"},  // advanced compression
    {"CQ\x14", 3, "copyqm", "CopyQM", "CQM"},
    {"EXTENDED CPC DSK", 16, "edsk", "extended DSK", "EDSK"},
    {"MV - CPC", 8, "dsk", "CPCEMU DSK", "DSK"},
};

struct Drive {
  DSK_PDRIVER drive = nullptr;
  ~Drive() {
    if (drive) dsk_close(&drive);
  }
};

}  // namespace

bool read_container(std::span<const std::uint8_t> image, Sectors& sectors, std::string& why) {
  why.clear();
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (image.size() >= k.length && std::memcmp(image.data(), k.magic, k.length) == 0) kind = &k;
  if (!kind) return false;
  sectors = Sectors{};
  sectors.container = kind->name;
  sectors.container_code = kind->code;
  const std::string what = std::string("a ") + kind->name + " image that cannot be read";
  MemoryFile copy(image);
  if (!copy.ok()) {
    why = what + ": no room in memory for it";
    return false;
  }
  Drive d;
  if (dsk_open(&d.drive, copy.path().c_str(), kind->driver, nullptr) != DSK_ERR_OK || !d.drive) {
    why = what + ": its header is not one";
    return false;
  }
  DSK_GEOMETRY geom{};
  if (dsk_getgeom(d.drive, &geom) != DSK_ERR_OK) {
    why = what + ": its tracks hold no geometry that can be read";
    return false;
  }
  const std::uint64_t total =
      std::uint64_t{geom.dg_cylinders} * geom.dg_heads * geom.dg_sectors * geom.dg_secsize;
  if (geom.dg_cylinders == 0 || geom.dg_cylinders > 255 || geom.dg_heads == 0 || geom.dg_heads > 2 ||
      geom.dg_sectors == 0 || geom.dg_sectors > 255 || geom.dg_secsize < 128 || geom.dg_secsize > 8192 ||
      total > kMaxImageBytes) {
    why = what + ": its geometry is beyond any diskette's (" + std::to_string(geom.dg_cylinders) + " cylinders, " +
          std::to_string(geom.dg_heads) + " heads, " + std::to_string(geom.dg_sectors) + " sectors of " +
          std::to_string(geom.dg_secsize) + " bytes)";
    return false;
  }
  sectors.cylinders = geom.dg_cylinders;
  sectors.heads = geom.dg_heads;
  sectors.sectors = geom.dg_sectors;
  sectors.sector_size = static_cast<unsigned>(geom.dg_secsize);
  sectors.first_sector_id = geom.dg_secbase;
  sectors.bytes.assign(static_cast<std::size_t>(total), 0);
  std::uint8_t* at = sectors.bytes.data();
  for (dsk_pcyl_t c = 0; c < geom.dg_cylinders; ++c)
    for (dsk_phead_t h = 0; h < geom.dg_heads; ++h)
      for (dsk_psect_t s = 0; s < geom.dg_sectors; ++s, at += geom.dg_secsize) {
        const dsk_psect_t id = geom.dg_secbase + s;
        const dsk_err_t e = dsk_pread(d.drive, &geom, at, c, h, id);
        if (e == DSK_ERR_OK) continue;
        SectorFault f{c, h, id, SectorFault::Kind::missing};
        if (e == DSK_ERR_DATAERR) {
          f.kind = SectorFault::Kind::bad_data;
        } else {
          int deleted = 1;
          if (dsk_xread(d.drive, &geom, at, c, h, c, h, id, geom.dg_secsize, &deleted) == DSK_ERR_OK && deleted)
            f.kind = SectorFault::Kind::deleted_data;
          else
            std::memset(at, 0, geom.dg_secsize);
        }
        sectors.faults.push_back(f);
      }
  return true;
}

}  // namespace olvd::cli

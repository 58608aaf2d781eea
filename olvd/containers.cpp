// The preservation containers, to sectors: ImageDisk, Teledisk (plain and
// advanced compression), CopyQM and the CPC's DSK and extended DSK, read
// through libdsk.  The one file that knows libdsk.
//
// The container is told by its first bytes and handed to libdsk as a copy
// in memory (a memfd), never as the user's file: libdsk opens images for
// update and would write back what it changed.  libdsk runs in a child
// process (read_isolated), so a damaged file that makes it fail refuses
// that image and no more.  The geometry libdsk finds
// is checked against bounds before any sector is read, so a container
// whose tables lie is refused or read within kMaxImageBytes.
#include <cstddef>
#include <cstdio>
using std::size_t;
#include <libdsk.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>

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

std::string cannot_read(const Kind* kind) {
  const bool vowel = std::strchr("AEIOUaeiou", kind->name[0]) != nullptr;
  return std::string(vowel ? "an " : "a ") + kind->name + " image that cannot be read";
}

// The container's sectors through libdsk, in the process that calls it.
bool read_with_libdsk(const Kind* kind, std::span<const std::uint8_t> image, Sectors& sectors, std::string& why) {
  const std::string what = cannot_read(kind);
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
        int deleted = 0;  // in: read normal data; out: the sector held deleted data
        const dsk_err_t e = dsk_xread(d.drive, &geom, at, c, h, c, h, id, geom.dg_secsize, &deleted);
        if (e == DSK_ERR_OK && !deleted) continue;
        SectorFault f{c, h, id, SectorFault::Kind::deleted_data};
        if (e == DSK_ERR_DATAERR) {
          f.kind = SectorFault::Kind::bad_data;
        } else if (e != DSK_ERR_OK) {
          deleted = 1;
          if (dsk_xread(d.drive, &geom, at, c, h, c, h, id, geom.dg_secsize, &deleted) != DSK_ERR_OK) {
            f.kind = SectorFault::Kind::missing;
            std::memset(at, 0, geom.dg_secsize);
          }
        }
        sectors.faults.push_back(f);
      }
  return true;
}

// What the child hands back: the geometry, the faults and the sectors, in
// memory shared with it.
struct Shared {
  int done;  // 1: read; 2: refused with `why`
  unsigned cylinders, heads, sectors, sector_size, first_sector_id;
  std::uint32_t fault_count;
  char why[512];
  SectorFault faults[255 * 2 * 255];
  std::uint8_t bytes[kMaxImageBytes];
};

// libdsk is run in a child process: its readers of these formats fail on
// damaged files (a division by zero, a wild pointer), and a box of
// diskettes must not end its scan at one bad file.  A child that dies, or
// takes longer than kChildSeconds, refuses its image.
constexpr int kChildSeconds = 30;

bool read_isolated(const Kind* kind, std::span<const std::uint8_t> image, Sectors& sectors, std::string& why) {
  const std::string what = cannot_read(kind);
  void* map = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) {
    why = what + ": no room in memory for it";
    return false;
  }
  auto* shared = static_cast<Shared*>(map);
  shared->done = 0;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    Sectors s;
    std::string reason;
    const bool ok = read_with_libdsk(kind, image, s, reason);
    if (ok && s.bytes.size() <= kMaxImageBytes && s.faults.size() <= std::size(shared->faults)) {
      shared->cylinders = s.cylinders, shared->heads = s.heads, shared->sectors = s.sectors;
      shared->sector_size = s.sector_size, shared->first_sector_id = s.first_sector_id;
      shared->fault_count = static_cast<std::uint32_t>(s.faults.size());
      std::copy(s.faults.begin(), s.faults.end(), shared->faults);
      std::memcpy(shared->bytes, s.bytes.data(), s.bytes.size());
      shared->done = 1;
    } else {
      std::snprintf(shared->why, sizeof shared->why, "%s", reason.c_str());
      shared->done = 2;
    }
    ::_exit(0);
  }
  bool ok = false;
  if (child < 0) {
    why = what + ": no process could be made to read it";
  } else {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (ended == 0) {
      ::kill(child, SIGKILL);
      (void)::waitpid(child, &status, 0);
      why = what + ": its reading did not end";
    } else if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || shared->done == 0) {
      why = what + ": the container library failed on it" +
            (ended > 0 && WIFSIGNALED(status) ? " (signal " + std::to_string(WTERMSIG(status)) + ")" : std::string());
    } else if (shared->done == 2) {
      why = shared->why;
    } else {
      sectors.cylinders = shared->cylinders, sectors.heads = shared->heads, sectors.sectors = shared->sectors;
      sectors.sector_size = shared->sector_size, sectors.first_sector_id = shared->first_sector_id;
      sectors.faults.assign(shared->faults, shared->faults + shared->fault_count);
      const std::size_t size =
          std::size_t{sectors.cylinders} * sectors.heads * sectors.sectors * sectors.sector_size;
      sectors.bytes.assign(shared->bytes, shared->bytes + size);
      ok = true;
    }
  }
  ::munmap(map, sizeof(Shared));
  return ok;
}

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
  return read_isolated(kind, image, sectors, why);
}

}  // namespace olvd::cli

// The preservation containers, to sectors: ImageDisk, Teledisk (plain and
// advanced compression), CopyQM and the CPC's DSK and extended DSK, read
// through libdsk (a regular ImageDisk file is read from its own records,
// imagedisk.cpp).  The one file that knows libdsk.
//
// The container is told by its first bytes and handed to libdsk as a copy
// in memory (a memfd), never as the user's file: libdsk opens images for
// update and would write back what it changed.  libdsk runs in a helper
// process (Helper), so a damaged file that makes it fail refuses that
// image and no more.  The geometry libdsk finds
// is checked against bounds before any sector is read, so a container
// whose tables lie is refused or read within kMaxImageBytes.
#include <cstddef>
#include <cstdio>
using std::size_t;
#include <libdsk.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "olvd/container_codes.h"
#include "olvd/media.h"

namespace olvd::cli {

namespace {

struct Kind {
  const char* magic;
  std::size_t length;
  const char* driver;  // libdsk's name
  const char* name;
  std::string_view code;  // container_codes.h
};

constexpr Kind kKinds[] = {
    {"IMD ", 4, "imd", "ImageDisk", container_code::imagedisk},
    {"TD\0", 3, "tele", "Teledisk", container_code::teledisk},
    {"td\0", 3, "tele", "Teledisk", container_code::teledisk},  // advanced compression
    {"CQ\x14", 3, "copyqm", "CopyQM", container_code::copyqm},
    {"EXTENDED CPC DSK", 16, "edsk", "extended DSK", container_code::extended_dsk},
    {"MV - CPC", 8, "dsk", "CPCEMU DSK", container_code::dsk},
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

// The container's sectors through libdsk, in the process that calls it:
// the geometry and the faults into `sectors`, the bytes into `into` (which
// has room for kMaxImageBytes).
bool read_with_libdsk(const Kind* kind, std::span<const std::uint8_t> image, std::uint8_t* into, Sectors& sectors,
                      std::string& why) {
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
  // What a failed read leaves is libdsk's own over zeros, every time
  // alike (`into` holds the last image's bytes).
  std::memset(into, 0, total);
  std::uint8_t* at = into;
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

// The memory the helper shares with the program: the request (which
// container, the image's bytes) and the answer (the geometry, the faults,
// the sectors).
struct Shared {
  std::size_t kind;  // into kKinds
  std::size_t image_size;
  int done;  // 1: read; 2: refused with `why`
  unsigned cylinders, heads, sectors, sector_size, first_sector_id;
  std::uint32_t fault_count;
  char why[512];
  SectorFault faults[255 * 2 * 255];
  std::uint8_t image[kMaxImageBytes];
  std::uint8_t bytes[kMaxImageBytes];
};

// libdsk is run in a helper of its own: its readers of these formats fail
// on damaged files (a division by zero, a wild pointer), and a box of
// diskettes must not end its scan at one bad file.  A helper is two
// processes: a keeper, made while the program has one thread (see
// prepare_container_readers()), and the reader it makes, which runs
// libdsk over each image it is sent.  A reader that dies, or takes longer
// than kHelperSeconds over an image, is ended by its keeper: that image is
// refused and the keeper makes a new reader for the next.  The keeper
// calls nothing but the system (no allocation), so each reader it makes is
// a copy of a program taken at one thread, whatever threads the program
// runs by then; a reader made straight from a program running several
// threads might find a lock of the allocator held for ever.  A helper
// serves many images (a process per image would cost more than the
// reading).  It holds no descriptor of the program's but its pipes, so no
// catalogue file or lock stays open in it, and it ends when the program
// does (its request pipe closes).
constexpr int kHelperSeconds = 30;

// The answers on a pipe: 'd' read (or refused, as Shared::done says), 't'
// the reading did not end, 'f' the reader failed, 'n' no reader could be
// made.
bool answer_within(int fd, int seconds, char& answer) {
  pollfd p{fd, POLLIN, 0};
  int n = 0;
  while ((n = ::poll(&p, 1, seconds * 1000)) < 0 && errno == EINTR) {
  }
  if (n == 0) {
    answer = 't';
    return false;
  }
  return ::read(fd, &answer, 1) == 1;
}

class Helper {
 public:
  ~Helper() {
    stop();
    if (shared_) ::munmap(shared_, sizeof(Shared));
  }

  // The keeper made (on a program of one thread, for readers that are
  // sound).  False when it could not be.
  bool ready() { return (shared_ || map()) && (pid_ > 0 || start()); }

  bool read(std::size_t kind, std::span<const std::uint8_t> image, Sectors& sectors, std::string& why) {
    const std::string what = cannot_read(&kKinds[kind]);
    if (!shared_ && !map()) {
      why = what + ": no room in memory for it";
      return false;
    }
    if (pid_ <= 0 && !start()) {
      why = what + ": no process could be made to read it";
      return false;
    }
    shared_->kind = kind;
    shared_->image_size = image.size();
    shared_->done = 0;
    std::memcpy(shared_->image, image.data(), image.size());
    const char go = 'g';
    char answer = 0;
    // The keeper answers within kHelperSeconds; a keeper that does not
    // answer at all is ended too.
    const bool answered = ::write(request_, &go, 1) == 1 && answer_within(answer_, kHelperSeconds + 10, answer);
    if (!answered || answer != 'd' || shared_->done == 0) {
      why = what + (answer == 't'   ? ": its reading did not end"
                    : answer == 'n' ? ": no process could be made to read it"
                                    : ": the container library failed on it");
      if (!answered || (answer != 't' && answer != 'f' && answer != 'n')) stop();  // the keeper is gone
      return false;
    }
    if (shared_->done == 2) {
      why = shared_->why;
      return false;
    }
    sectors.cylinders = shared_->cylinders, sectors.heads = shared_->heads, sectors.sectors = shared_->sectors;
    sectors.sector_size = shared_->sector_size, sectors.first_sector_id = shared_->first_sector_id;
    sectors.faults.assign(shared_->faults, shared_->faults + shared_->fault_count);
    const std::size_t size = std::size_t{sectors.cylinders} * sectors.heads * sectors.sectors * sectors.sector_size;
    sectors.bytes.assign(shared_->bytes, shared_->bytes + size);
    return true;
  }

 private:
  bool map() {
    void* m = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    shared_ = static_cast<Shared*>(m);
    return true;
  }

  // A child whose ends of two new pipes are 3 (what it is sent) and 4
  // (what it answers), every other descriptor closed; the parent's ends in
  // `to` and `from`.  0 in the child.
  static pid_t child(int& to, int& from) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return -1;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]), ::close(to_child[1]);
      return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(to_child[0], 3) < 0 || ::dup2(from_child[1], 4) < 0) ::_exit(1);
      ::close_range(5, ~0U, 0);
      return 0;
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (pid < 0) {
      ::close(to_child[1]), ::close(from_child[0]);
      return -1;
    }
    to = to_child[1];
    from = from_child[0];
    return pid;
  }

  bool start() {
    std::fflush(nullptr);
    pid_ = child(request_, answer_);
    if (pid_ == 0) {
      shared_of_keeper = shared_;
      keep();
    }
    return pid_ > 0;
  }

  // The keeper: each request handed to its reader, made when there is
  // none, and ended when it fails or takes too long.
  [[noreturn]] static void keep() {
    pid_t reader = -1;
    int to = -1, from = -1;
    char go = 0;
    while (::read(3, &go, 1) == 1) {
      char answer = 'n';
      if (reader <= 0) {
        reader = child(to, from);
        if (reader == 0) serve();
      }
      if (reader > 0) {
        if (::write(to, &go, 1) != 1 || !answer_within(from, kHelperSeconds, answer) || answer != 'd') {
          answer = answer == 't' ? 't' : 'f';
          ::kill(reader, SIGKILL);
          (void)::waitpid(reader, nullptr, 0);
          ::close(to), ::close(from);
          reader = -1;
        }
      }
      if (::write(4, &answer, 1) != 1) break;
    }
    if (reader > 0) ::kill(reader, SIGKILL);
    ::_exit(0);
  }

  // The reader, on descriptors 3 and 4; the shared memory is the keeper's
  // (and so the program's) mapping.
  [[noreturn]] static void serve() {
    Shared* shared = shared_of_keeper;
    char go = 0;
    while (::read(3, &go, 1) == 1) {
      Sectors s;
      std::string reason;
      const Kind* kind = &kKinds[shared->kind];
      const bool ok = read_with_libdsk(kind, {shared->image, shared->image_size}, shared->bytes, s, reason);
      if (ok && s.faults.size() <= std::size(shared->faults)) {
        shared->cylinders = s.cylinders, shared->heads = s.heads, shared->sectors = s.sectors;
        shared->sector_size = s.sector_size, shared->first_sector_id = s.first_sector_id;
        shared->fault_count = static_cast<std::uint32_t>(s.faults.size());
        std::copy(s.faults.begin(), s.faults.end(), shared->faults);
        shared->done = 1;
      } else {
        std::snprintf(shared->why, sizeof shared->why, "%s", reason.c_str());
        shared->done = 2;
      }
      const char done = 'd';
      if (::write(4, &done, 1) != 1) break;
    }
    ::_exit(0);
  }

  void stop() {
    if (pid_ > 0) {
      ::close(request_);
      ::close(answer_);
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

 public:
  // In a keeper, the mapping of the helper it keeps (a keeper keeps one).
  static inline Shared* shared_of_keeper = nullptr;

 private:
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
  int request_ = -1, answer_ = -1;
};

// The helpers not in use.  A thread takes one for each container and gives
// it back; one made when none is idle is made on the thread that needs it.
class Helpers {
 public:
  std::unique_ptr<Helper> take() {
    const std::lock_guard<std::mutex> lock(m_);
    if (idle_.empty()) return std::make_unique<Helper>();
    std::unique_ptr<Helper> h = std::move(idle_.back());
    idle_.pop_back();
    return h;
  }
  void give_back(std::unique_ptr<Helper> h) {
    const std::lock_guard<std::mutex> lock(m_);
    idle_.push_back(std::move(h));
  }
  void prepare(unsigned count) {
    const std::lock_guard<std::mutex> lock(m_);
    while (idle_.size() < count) {
      auto h = std::make_unique<Helper>();
      if (!h->ready()) break;
      idle_.push_back(std::move(h));
    }
  }

 private:
  std::mutex m_;
  std::vector<std::unique_ptr<Helper>> idle_;
};

Helpers& helpers() {
  static Helpers h;
  return h;
}

}  // namespace

bool read_container(std::span<const std::uint8_t> image, Sectors& sectors, std::string& why, ContainerReading how) {
  why.clear();
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (image.size() >= k.length && std::memcmp(image.data(), k.magic, k.length) == 0) kind = &k;
  if (!kind) return false;
  sectors = Sectors{};
  sectors.container = kind->name;
  sectors.container_code = kind->code;
  const bool imagedisk = kind->code == container_code::imagedisk;
  if (imagedisk && how == ContainerReading::fastest && read_imagedisk(image, sectors)) return true;
  std::unique_ptr<Helper> helper = helpers().take();
  const bool read = helper->read(static_cast<std::size_t>(kind - kKinds), image, sectors, why);
  helpers().give_back(std::move(helper));
  if (read && imagedisk) add_imagedisk_deleted_sectors(image, sectors.faults);
  return read;
}

void prepare_container_readers(unsigned count) { helpers().prepare(count); }

}  // namespace olvd::cli

// The fault-injecting file layer: the default VFS with writes and syncs
// counted and failed from the armed one on.
#include "tests/support/fault_injection.h"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

namespace olvd {

namespace {

// The one state shared by every file opened through the layer. SQLite keeps pointers to vfs and
// methods, so it has to outlive all connections and stay at one address.
struct FaultState {
  sqlite3_vfs vfs{};
  sqlite3_vfs* base = nullptr;
  sqlite3_io_methods methods{};
  // Number of the counted operation to fail or kill at, from 1; 0 only counts.
  long fail_at = 0;
  long count = 0;
  bool kill = false;  // kill the process at fail_at instead of failing
  bool registered = false;
};

FaultState& faults() {
  static FaultState s;
  return s;
}

// SQLite sees only the leading sqlite3_file, so base must stay the first member for the casts
// between the two types to hold.
struct FaultyFile {
  sqlite3_file base;     // methods: our table
  sqlite3_file* real;    // the base VFS's file, allocated after this struct
};

// Counts one operation and tells whether the caller must fail it. After arm(3) the first two calls
// return false and the third and all later ones true. Armed to kill, it never returns true: the
// process dies inside the matching call, before the operation reaches the base layer.
bool fault_now() {
  FaultState& s = faults();
  ++s.count;
  if (s.kill && s.count == s.fail_at) ::kill(::getpid(), SIGKILL);
  return !s.kill && s.fail_at > 0 && s.count >= s.fail_at;
}

// A file removed (a journal at the end of a commit) counts only for kills.
int v_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  FaultState& s = faults();
  if (s.kill) (void)fault_now();
  (void)vfs;
  return s.base->xDelete(s.base, name, sync_dir);
}

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultyFile*>(f)->real; }

// Without methods on the real file there is nothing to close.
int f_close(sqlite3_file* f) { return real_of(f)->pMethods ? real_of(f)->pMethods->xClose(real_of(f)) : SQLITE_OK; }
int f_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); }
// A failed write reports a full disk and a failed sync an I/O error; neither reaches the real
// file. Truncation is passed on uncounted.
int f_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (fault_now()) return SQLITE_FULL;
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int f_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int f_sync(sqlite3_file* f, int flags) {
  if (fault_now()) return SQLITE_IOERR_FSYNC;
  return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int f_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int f_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int f_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int f_check(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int f_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int f_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int f_device(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }

int v_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  FaultState& s = faults();
  FaultyFile* ff = reinterpret_cast<FaultyFile*>(file);
  // The base layer's file lives in the same allocation, right behind the wrapper; szOsFile set in
  // arm() reserves the room.
  ff->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(FaultyFile));
  // SQLite calls xClose on any file whose methods are set, so they stay null until the base open
  // has succeeded.
  ff->base.pMethods = nullptr;
  int rc = s.base->xOpen(s.base, name, ff->real, flags, out_flags);
  if (rc == SQLITE_OK && ff->real->pMethods) ff->base.pMethods = &s.methods;
  (void)vfs;
  return rc;
}

}  // namespace

void FaultInjection::arm(long fail_at_write_or_sync) {
  FaultState& s = faults();
  // Done once only: on a second arm() the default found could be this layer itself, which would
  // then forward to itself without end.
  if (!s.registered) {
    s.base = sqlite3_vfs_find(nullptr);
    // Copying the base keeps its remaining functions and their private data, so only opening and
    // deleting are replaced.
    s.vfs = *s.base;
    s.vfs.zName = "olvd-faults";
    s.vfs.szOsFile = static_cast<int>(sizeof(FaultyFile)) + s.base->szOsFile;
    s.vfs.xOpen = v_open;
    s.vfs.xDelete = v_delete;
    // Version 1 of the table has no shared-memory or memory-mapping methods, so SQLite sends its
    // file writes through f_write.
    s.methods = sqlite3_io_methods{1,       f_close, f_read,    f_write,   f_truncate, f_sync,   f_size,
                                   f_lock,  f_unlock, f_check,  f_control, f_sector,   f_device, nullptr,
                                   nullptr, nullptr,  nullptr,  nullptr,   nullptr};
    s.registered = true;
  }
  s.count = 0;
  s.fail_at = fail_at_write_or_sync;
  s.kill = false;
  sqlite3_vfs_register(&s.vfs, 1);
}

void FaultInjection::arm_kill(long kill_at) {
  // arm() clears the kill flag, so it is set afterwards.
  arm(kill_at);
  faults().kill = true;
}

// Files still open through the layer stop failing too, as fail_at is 0, but they go on being
// counted. The layer stays registered and merely stops being the default.
void FaultInjection::disarm() {
  FaultState& s = faults();
  s.fail_at = 0;
  s.kill = false;
  if (s.registered) sqlite3_vfs_register(s.base, 1);
}

long FaultInjection::count() { return faults().count; }

}  // namespace olvd

// The image reader module for olvd itself: loaded on first use, for
// read_image() and for the SHA-256 digests (sha256_module.cpp).  The module
// lies beside the program in the build tree, and in <prefix>/<libdir>/olvd
// once installed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "olvd/image_loader.h"
#include "olvd/medium.h"

namespace olvd::cli {

namespace {

using ReadImage = bool (*)(const std::string&, std::time_t, Medium&, std::string&);

constexpr const char* kModuleName = "olvd-images.so";

// Found from the running program's own link, not the working directory: /usr/bin/olvd gives
// "/usr/bin". When the link cannot be read, "." stands in.
std::string program_directory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  // readlink() writes no terminating null, so the length comes from its result.
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void* module_entry(const char* module_file, const char* probe, const char* what, const char* name,
                   std::string& why) {
  struct Loaded {
    bool tried = false;
    void* module = nullptr;
    std::string error;
  };
  // Images are read on several threads at once (scan reads ahead).
  static std::mutex loading;
  // Held through loading and lookup, so a second thread waits for the result instead of seeing
  // `tried` set while `module` is still null.
  const std::lock_guard<std::mutex> lock(loading);
  static std::map<std::string, Loaded> modules;
  Loaded& l = modules[module_file];
  if (!l.tried) {
    // Set before the attempt, so a failure is kept too: later calls for this file report the
    // stored error without searching again.
    l.tried = true;
    const std::string directory = program_directory();
    for (const std::string& candidate : {directory + "/" + module_file,
                                         directory + "/../" + OLVD_LIBDIR + "/olvd/" + module_file}) {
      // RTLD_NOW makes an unresolved function fail here, while the other candidate can still be
      // tried, and not at a later call.
      void* m = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!m) {
        // The first dlopen() error is kept; a file that loads but lacks `probe` replaces it below.
        if (l.error.empty()) l.error = ::dlerror();
        continue;
      }
      if (::dlsym(m, probe)) {
        l.module = m;
        break;
      }
      l.error = candidate + " is not olvd's " + what;
    }
  }
  void* entry = l.module ? ::dlsym(l.module, name) : nullptr;
  if (!entry) why = std::string(what) + " could not be loaded (" + (l.module ? name : l.error) + ")";
  return entry;
}

void* images_module_entry(const char* name, std::string& why) {
  return module_entry(kModuleName, "olvd_read_image_v1", "the disk image reader", name, why);
}

bool read_image(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  // The cast is unchecked, so the module's function must match ReadImage exactly. On null, `why`
  // is already filled and `medium` is left as it was.
  auto entry = reinterpret_cast<ReadImage>(images_module_entry("olvd_read_image_v1", why));
  return entry && entry(path, now, medium, why);
}

bool read_directory(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  auto entry = reinterpret_cast<ReadImage>(images_module_entry("olvd_read_directory_v1", why));
  return entry && entry(path, now, medium, why);
}

}  // namespace olvd::cli

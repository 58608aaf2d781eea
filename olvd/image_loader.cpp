// read_image() for olvd itself: loads the image reader module on first use
// and hands the read to it.  The module lies beside the program in the build
// tree, and in <prefix>/<libdir>/olvd once installed.
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <string>

#include "olvd/medium.h"

namespace olvd::cli {

namespace {

using ReadImage = bool (*)(const std::string&, std::time_t, Medium&, std::string&);

constexpr const char* kModuleName = "olvd-images.so";

std::string program_directory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

ReadImage load(std::string& why) {
  static ReadImage entry = nullptr;
  static std::string error;
  static bool tried = false;
  if (!tried) {
    tried = true;
    const std::string directory = program_directory();
    for (const std::string& candidate : {directory + "/" + kModuleName,
                                         directory + "/../" + OLVD_LIBDIR + "/olvd/" + kModuleName}) {
      void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        if (error.empty()) error = ::dlerror();
        continue;
      }
      entry = reinterpret_cast<ReadImage>(::dlsym(module, "olvd_read_image_v1"));
      if (entry) break;
      error = candidate + " is not olvd's image reader";
    }
  }
  if (!entry) why = std::string("the disk image reader could not be loaded (") + error + ")";
  return entry;
}

}  // namespace

bool read_image(const std::string& path, std::time_t now, Medium& medium, std::string& why) {
  ReadImage entry = load(why);
  return entry && entry(path, now, medium, why);
}

}  // namespace olvd::cli

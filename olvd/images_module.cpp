// The entry point of the image reader module (olvd-images.so), the one part
// of olvd linked with The Sleuth Kit.  The library brings some forty
// libraries of its own (network and crypto among them), whose loading would
// slow the start of every command, so only a scan of an image loads it
// (image_loader.cpp).
#include "olvd/medium.h"

extern "C" __attribute__((visibility("default"))) bool olvd_read_image_v1(const std::string& path, std::time_t now,
                                                                          olvd::cli::Medium& medium,
                                                                          std::string& why) {
  return olvd::cli::read_image(path, now, medium, why);
}

extern "C" __attribute__((visibility("default"))) bool olvd_read_directory_v1(const std::string& path, std::time_t now,
                                                                              olvd::cli::Medium& medium,
                                                                              std::string& why) {
  return olvd::cli::read_directory(path, now, medium, why);
}

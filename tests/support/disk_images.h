// Disk images for tests, made when the tests run with dosfstools (mkfs.fat),
// mtools (mcopy, mmd) and xorriso.  A test that needs them starts with
// OLVD_NEEDS_IMAGE_TOOLS(), which skips it, naming what is missing, when
// they are not installed (scripts/setup installs them).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace olvd::test {

// The image tools that are not installed, blank-separated; empty when all are.
std::string missing_image_tools();

#define OLVD_NEEDS_IMAGE_TOOLS()                                              \
  do {                                                                        \
    const std::string missing_ = ::olvd::test::missing_image_tools();         \
    if (!missing_.empty()) GTEST_SKIP() << "needs the image tools: " << missing_; \
  } while (0)

// A FAT image of `kib` KiB (360, 720, 1200, 1440 or any size mkfs.fat takes)
// at `path`, with a volume label when `label` is given.
void make_fat_image(const std::string& path, unsigned kib, const std::string& label = {});
// A file or a directory in it, by its path inside ("GAMES/PAC.EXE"), the
// file with its modification time ("1991-03-15 10:00", as touch -d reads it).
void put_file(const std::string& image, const std::string& inside, const std::string& contents,
              const std::string& modified = "1991-03-15 10:00");
void put_directory(const std::string& image, const std::string& inside);
// An ISO 9660 image of the directory `tree`, with a volume label.
void make_iso_image(const std::string& path, const std::string& tree, const std::string& label);

// Quotes a word for /bin/sh.
std::string shell_quoted(const std::string& word);

}  // namespace olvd::test

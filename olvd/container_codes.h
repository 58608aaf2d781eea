// The short codes of the preservation containers a scan reads
// (containers.cpp): a medium's `container_code`, and the first part of an
// image record's file system when the image is in one ("IMD/FAT12").  The
// reader names a container by these, and the check tells a container's
// image record by them, so both take them from here.
#pragma once

#include <algorithm>
#include <iterator>
#include <string_view>

namespace olvd::cli::container_code {

inline constexpr std::string_view imagedisk = "IMD";
inline constexpr std::string_view teledisk = "TD0";
inline constexpr std::string_view copyqm = "CQM";
inline constexpr std::string_view dsk = "DSK";
inline constexpr std::string_view extended_dsk = "EDSK";

inline constexpr std::string_view kAll[] = {imagedisk, teledisk, copyqm, dsk, extended_dsk};

inline bool known(std::string_view code) { return std::find(std::begin(kAll), std::end(kAll), code) != std::end(kAll); }

}  // namespace olvd::cli::container_code

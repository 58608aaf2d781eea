// Inside the file service: settling what a crash left beside a file, with
// the reason in words, and the removal of super-journals no file needs.
// Others call settle_before_replacing() of indexed_file.h.
#pragma once

#include <string>

#include "platform/file_service/file_status.h"

namespace olvd {

// As settle_before_replacing(path); `error` says what could not be settled.
FileStatus settle_before_replacing(const std::string& path, std::string& error) noexcept;

// Removes the super-journals in `directory` that no journal belongs to.
void remove_stale_super_journals(const std::string& directory) noexcept;

}  // namespace olvd

// Reading a published hash list: a MAME software list (XML), a Logiqx XML
// DAT or a clrmamepro text DAT, told apart by their first element or word.
// Each diskette (rom) with a digest is given to the sink with its set; a
// rom without a usable digest or with a malformed one is skipped and
// counted.
//
// Reading is a stream in bounded memory (expat, one block at a time): no
// entity is ever declared or expanded (a list that declares one is
// refused, which refuses "billion laughs" files), no external DTD is read,
// an element or word longer than kMaxToken is refused, and texts are cut to
// kMaxText.  A file that is not a list, or not whole, is refused as a whole
// with `why`: nothing of it is then to be kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_service/file_status.h"
#include "platform/file_service/hash_lists.h"

namespace olvd::cli {

constexpr std::size_t kMaxToken = 1 << 20;  // one tag or word
constexpr std::size_t kMaxText = 1024;      // a description, a name

struct ListRead {
  std::string format;  // "mame", "logiqx", "clrmamepro"
  std::string title;   // the list's own description, when it has one
  std::uint64_t skipped = 0;
  std::string why;     // when the file is refused
};

// False when the file is refused (read.why says why) or the sink failed
// (its status is then in `sink_status`).
bool read_hash_list(const std::string& path, const HashLists::Sink& sink, ListRead& read,
                    FileStatus& sink_status);

// Digits in hexadecimal as raw bytes: "1a2B" as "\x1a\x2b".  Empty when
// the text is not exactly `bytes` bytes of hexadecimal (hex_of() of
// dfxml.h is the other way).
std::string raw_of_hex(std::string_view hex, std::size_t bytes);

}  // namespace olvd::cli

// The modules of olvd, loaded by the program on first use: the image
// reader (olvd-images.so), the one part linked with The Sleuth Kit and
// OpenSSL, and the sheets (olvd-sheets.so), the one linked with the xlsx,
// zip and XML libraries, whose loading would slow the start of every
// command.
#pragma once

#include <string>

namespace olvd::cli {

// The module's entry point `name`; null with `why` when the module or the
// entry cannot be found.
void* images_module_entry(const char* name, std::string& why);

// The entry point `name` of the module file `module_file` (olvd-images.so,
// olvd-sheets.so), looked for beside the program and in <libdir>/olvd, and
// loaded once: a file without the entry `probe` is not that module.  Null
// with `why`, which names the module as `what`.
void* module_entry(const char* module_file, const char* probe, const char* what, const char* name,
                   std::string& why);

}  // namespace olvd::cli

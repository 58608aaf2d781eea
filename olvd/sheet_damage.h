// What a spreadsheet does to a value on its own, told from what a user
// does: an error value in place of a formula it made of the text
// (`=BOOT DISK=` became `Err:509`), a number it made of text (`001` became
// `1`, `+5` became `5`, `1E5` became `100000` or `1.00E+05`), a date it
// made of text (`3/4` became `03/04/27`, or the date's serial number).
// Import refuses such a value, naming both, unless told to take the file
// as it is.
#pragma once

#include <string>
#include <string_view>

namespace olvd::cli {

// Whether `text` is an error value of a spreadsheet (#NAME?, #REF!,
// #VALUE!, #DIV/0!, #N/A, #NUM!, #NULL!, Err:509 and the like).
bool is_error_value(std::string_view text);

// Why `given`, in the place of `on_file`, is a value only a spreadsheet's
// reformatting explains; empty when a user may have meant it.
std::string spreadsheet_change(std::string_view on_file, std::string_view given);

}  // namespace olvd::cli

#pragma once

namespace stsketch {

// Formats a message as printf does and reports it through `error` with
// exit_now true, which ends the process. For messages that hold numbers or
// file names.
__attribute__((format(printf, 1, 2))) void formatted_error(const char* format, ...);

}  // namespace stsketch

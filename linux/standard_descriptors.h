// Descriptors 0, 1 and 2 open before anything else is. A program started with one of them
// closed (`prog >&-`) would otherwise hand that number to the first file it opens - the trace,
// say - and then its console text and error messages would land inside that file.
#pragma once

namespace linux_platform {

// Opens /dev/null on each of standard input, output and error that is closed. Called first
// thing at start; false when /dev/null cannot be opened (the program then stops at once).
bool open_closed_standard_descriptors();

}  // namespace linux_platform

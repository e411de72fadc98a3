// Driver files: a graphics driver that a program did not link in is read from NAME.BGI in the
// directory initgraph is given, the name's case ignored as DOS ignores it. This machine's driver
// file is a small data file, never code:
//
//   offset 0   10 bytes  "SWEEPS-BGI"
//   offset 10  1 byte    1Ah (so that TYPE on the file stops at the signature)
//   offset 11  1 byte    format version, 1
//   offset 12  1 byte    length n of the driver's name, 1..8
//   offset 13  n bytes   the driver's name in upper case ("HERC")
//
// A file that is missing gives grMissing (-3); one that is not such a file, is truncated, empty,
// a directory or over max_driver_file_size bytes gives grInvalidDriver (-4). The machine reads the
// files through the DriverFiles it is given (pc/connections.h); services/driver_files.h reads and
// writes them in the computer's folders.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

constexpr std::size_t max_driver_file_size = 64;

// The file name of a driver: its name with ".BGI" appended.
std::string driver_file_name(std::string_view driver_name);

// The bytes of a driver file for `driver_name`.
std::string driver_file_contents(std::string_view driver_name);

}  // namespace pc

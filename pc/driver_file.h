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
// a directory or over max_driver_file_size bytes gives grInvalidDriver (-4).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

constexpr std::size_t max_driver_file_size = 64;

// The file name of a driver: its name with ".BGI" appended.
std::string driver_file_name(std::string_view driver_name);

// The entry of `directory` ("" is the current one) named `name` as DOS compares names, without
// regard to case ("herc.bgi", "Herc.Bgi" for HERC.BGI), or `name` itself when none is there.
std::string dos_file_name(const std::string& directory, const std::string& name);

// Loads the driver `driver_name` from `directory` ("" is the current directory): 0 when the file
// holds that driver, else -3 or -4.
std::int16_t load_driver_file(const std::string& directory, std::string_view driver_name);

// The bytes of a driver file for `driver_name`.
std::string driver_file_contents(std::string_view driver_name);

// Writes NAME.BGI for a driver this machine knows (EGAVGA, CGA, HERC) into `directory` through an
// OutputFile (a file replaced whole, a link's target through the link, a device in place).
// Returns an empty string on success, else the path and the system's reason.
std::string write_driver_file(const std::string& directory, std::string_view driver_name);

}  // namespace pc

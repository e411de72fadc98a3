/*
 * Builds a driver file's name and contents as strings, touching no disk.
 */
#include "pc/driver_file.h"

namespace pc {
namespace {

constexpr std::string_view signature = "SWEEPS-BGI\x1A";
constexpr char format_version = 1;

}  // namespace

std::string driver_file_name(std::string_view driver_name) {
  return std::string(driver_name) + ".BGI";
}

std::string driver_file_contents(std::string_view driver_name) {
  std::string bytes(signature);
  bytes += format_version;
  // For "HERC" this byte is 4 and the whole file 17 bytes.
  bytes += static_cast<char>(driver_name.size());
  bytes += driver_name;
  return bytes;
}

}  // namespace pc

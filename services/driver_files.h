// Driver files (pc/driver_file.h) in the computer's folders: found by their DOS names, read for
// the machine's graphics kernel, and written for the programs that look for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/connections.h"

namespace services {

// The entry of `directory` ("" is the current one) named `name` as DOS compares names, without
// regard to case ("herc.bgi", "Herc.Bgi" for HERC.BGI), or `name` itself when none is there.
std::string dos_file_name(const std::string& directory, const std::string& name);

// Loads the driver `driver_name` from `directory` ("" is the current directory): 0 when the file
// holds that driver, else -3 or -4.
std::int16_t load_driver_file(const std::string& directory, std::string_view driver_name);

// The driver files of the computer's folders, as a machine reads them (load_driver_file).
const pc::DriverFiles& folder_driver_files();

// The same, and for a driver whose file is not in the folder asked for, the one in
// `program_folder` (the folder of the program's executable, where the package installs them), as
// a program of the time found the driver files installed beside it. A file that is in the folder
// asked for is always the one read, valid or not.
class DriverFilesBesideProgram : public pc::DriverFiles {
 public:
  explicit DriverFilesBesideProgram(std::string program_folder)
      : program_folder_(std::move(program_folder)) {}
  std::int16_t load(const std::string& directory, std::string_view driver_name) const override;

 private:
  std::string program_folder_;
};

// Writes NAME.BGI for a driver this machine knows (EGAVGA, CGA, HERC) into `directory` through an
// OutputFile (a file replaced whole, a link's target through the link, a device in place).
// Returns an empty string on success, else the path and the system's reason.
std::string write_driver_file(const std::string& directory, std::string_view driver_name);

}  // namespace services

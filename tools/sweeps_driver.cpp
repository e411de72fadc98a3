// sweeps_driver NAME: writes the graphics driver file NAME.BGI (EGAVGA, CGA or HERC) into the
// current directory, so that the emulated PC can start a driver the programs do not link in.
#include <cstdio>
#include <string>

#include "pc/driver_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sweeps_driver NAME   (NAME is EGAVGA, CGA or HERC)\n");
    return 2;
  }
  const std::string problem = pc::write_driver_file(".", argv[1]);
  if (!problem.empty()) {
    std::fprintf(stderr, "sweeps_driver: %s\n", problem.c_str());
    return 2;
  }
  std::printf("wrote %s\n", pc::driver_file_name(argv[1]).c_str());
  return 0;
}

// The name a screenshot is given, the same on every platform: "sweeps-" and the local date and
// time it was taken, "sweeps-YYYYMMDD-HHMMSS"; the host adds a number when that name is taken and
// the ".png". In this header alone, so a host in a module of its own needs nothing linked for it.
#pragma once

#include <ctime>
#include <string>

namespace services {

// The stem for a screenshot taken at `when`, in local time.
inline std::string screenshot_stamp(std::time_t when) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &when);
#else
  localtime_r(&when, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "sweeps-%Y%m%d-%H%M%S", &local);
  return stamp;
}

}  // namespace services

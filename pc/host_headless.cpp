// The headless display: nothing is shown, no key comes, and its clock is virtual, so sleeping
// costs nothing and a run takes as long as its work.
#include "pc/hosts.h"

namespace pc {

void HeadlessBackend::open(int, int, const std::string&) {}

void HeadlessBackend::present(const Frame&) {}

void HeadlessBackend::wait_until(TimePoint t) {
  if (t > virtual_now_) virtual_now_ = t;
}

bool HeadlessBackend::poll(std::vector<std::uint8_t>&) {
  return true;
}

void HeadlessBackend::close() {}

}  // namespace pc

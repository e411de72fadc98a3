// Where the monitor's 4:3 picture lies in a window or a screen of any size (pc/monitor_shape.h),
// which the window hosts share, and the name every host gives a screenshot
// (services/screenshot_name.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pc/monitor_shape.h"
#include "services/screenshot_name.h"

namespace {

TEST(FourByThreeFit, IsTheLargestCentredFourByThreeRectangle) {
  struct Case {
    int width, height;
    pc::PictureFit fit;
  };
  const Case cases[] = {
      {640, 480, {0, 0, 640, 480}},        // the shape itself
      {1920, 1080, {240, 0, 1440, 1080}},  // wider: bars left and right
      {800, 800, {0, 100, 800, 600}},      // taller: bars above and below
      {961, 720, {0, 0, 960, 720}},        // one column over: the odd pixel stays at the right
      {3, 2, {0, 0, 2, 2}},                // a tiny preview rounds down, never past the area
      {0, 0, {0, 0, 0, 0}},                // a window with no area yet
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(pc::four_by_three_fit(c.width, c.height), c.fit);
  }
}

TEST(ScreenshotStamp, NamesTheLocalDateAndTimeToTheSecond) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(services::screenshot_stamp(0), "sweeps-19700101-000000");
  // 2027-01-05 03:04:05 UTC
  EXPECT_EQ(services::screenshot_stamp(1799118245), "sweeps-20270105-030405");
}

}  // namespace

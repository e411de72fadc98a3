// The drivers the programs link in, as the table of linked drivers (shared/linked_drivers.h) says:
// on a machine given no driver files, each program of the catalogue draws on exactly the adapters
// its family is listed with, and without an adapter on none.
#include "shared/linked_drivers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "catalogue/catalogue_table.h"
#include "erase/erase.h"
#include "pc/adapters.h"
#include "ramp/ramp.h"
#include "tests/support/headless_run.h"
#include "tests/support/vmode_fixture.h"
#include "xor/xor.h"

namespace {

TEST(LinkedDrivers, EachProgramDrawsUnaidedOnTheAdaptersItsFamilyIsListedWithAndNoneWithout) {
  struct Program {
    const char* name;
    std::string_view family;
    void (*routine)();
  };
#define SWEEPS_ROUTINE(name, family, ...) {#name, family, sweeps::name},
  const Program programs[] = {SWEEPS_PROGRAMS(SWEEPS_ROUTINE)};
#undef SWEEPS_ROUTINE
  for (const Program& program : programs)
    for (const pc::AdapterInfo& adapter : pc::adapter_table) {
      SCOPED_TRACE(std::string(program.name) + " on " + std::string(adapter.name));
      sweeps_test::reset_vmode_module();  // the ramp programs' module keeps its mode in globals
      sweeps_test::HeadlessRun run(sweeps_test::headless_settings("1:32", adapter.adapter));
      EXPECT_EQ(run.run(program.routine), 0);
      const bool drew = !sweeps_test::calls_named(run.trace(), "line").empty();
      EXPECT_EQ(drew, pc::has_display(adapter) &&
                          sweeps::draws_without_driver_file(program.family, adapter));
    }
}

}  // namespace

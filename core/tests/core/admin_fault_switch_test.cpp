// The admin setup's fault switch forces host changes and undos: a build
// that has not switched it on, as the shipped program, refuses any request
// that carries it before a host or the lock is touched.
#include <gtest/gtest.h>

#include "inventory_fixture.hpp"
#include "qor/admin/admin_faults.hpp"

namespace qor::engine_test {
namespace {

class AdminFaultSwitch : public InventoryApiTest {};

TEST_F(AdminFaultSwitch, RefusedWhereTheBuildHasNotSwitchedItOn) {
  ASSERT_EQ(core().module<qor::AdminFaultSwitch>().test_faults(), nullptr);
  const std::string host = add_host("web01");
  for (const char* method : {"previewAdminSetup", "setUpAdminAccount"}) {
    for (const char* fault : {"badRule", "failVerify"}) {
      const std::string command = std::string(R"({"cmd":")") + method +
                                  R"(","input":{"operationId":"6f1c1d52-3a1e-4a3b-9a4e-2b7d6a0c9e13","targets":[{"hostId":)" +
                                  quoted(host) + R"(}],"username":"qadmin","rule":"full","fault":")" + fault + R"("}})";
      EXPECT_EQ(failure(command), error_reply("invalidInput", "the fault switch is only for test builds")) << command;
      EXPECT_TRUE(timeline().empty()) << command;
    }
  }
}

}  // namespace
}  // namespace qor::engine_test

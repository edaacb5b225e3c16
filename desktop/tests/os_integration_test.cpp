#include "shell/os_integration.hpp"

#include <gtest/gtest.h>

namespace qor::desktop {
namespace {

TEST(OsIntegrationTest, ReportsOnlyWhatIsRegistered) {
  EXPECT_EQ(os_integration_json({true, true, ClipboardCapture::Always}),
            R"({"lockDetection":true,"lockNote":"Detected through logind (sleep and session lock) and the )"
            R"(desktop's screen saver.","clipboardCapture":"always","clipboardNote":"While Qorvane runs, copies )"
            R"(made anywhere else on this computer go to Global."})");
  const std::string nothing = os_integration_json({false, false, ClipboardCapture::None});
  EXPECT_NE(nothing.find(R"("lockDetection":false)"), std::string::npos) << nothing;
  EXPECT_NE(nothing.find(R"("clipboardCapture":"none")"), std::string::npos) << nothing;
  const std::string saver_only = os_integration_json({false, true, ClipboardCapture::OnFocus});
  EXPECT_NE(saver_only.find(R"("lockDetection":true,"lockNote":"Detected through the desktop's screen saver; )"
                            R"(sleep is not detected.")"),
            std::string::npos)
      << saver_only;
  EXPECT_NE(saver_only.find(R"("clipboardCapture":"onFocus")"), std::string::npos) << saver_only;
}

}  // namespace
}  // namespace qor::desktop

#include "program.hpp"

#include <cstdio>
#include <cstring>

#include "qor/base/version.hpp"
#include "shell/platform_info.hpp"
#include "shell/window_commands.hpp"

namespace qor::desktop {
namespace {

constexpr int kStartFailure = 101;

// The main window as the application context describes it.
WindowConfig main_window_config() {
  WindowConfig config;
  config.label = "main";
  config.url = "index.html";
  config.title = "Qorvane";
  config.width = 1280;
  config.height = 800;
  config.min_width = 640;
  config.min_height = 400;
  config.center = true;
  return config;
}

}  // namespace

int run_program(int argc, char** argv, AssetSet interface_files, const Acl& acl, const ProgramSetup& setup) {
  AppOptions options;
  options.version = std::string(version());
  options.interface_files = interface_files;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  auto app = App::create(argc, argv, std::move(options), acl);
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return kStartFailure;
  }
  CommandTable& commands = (*app)->commands();
  commands.add("platform_info", platform_info);
  commands.add("window_list", window_list);
  commands.add("window_focus", window_focus);
  if (setup) setup(**app);
  if (auto main = (*app)->create_window(main_window_config()); !main) {
    std::fprintf(stderr, "error while building the application: %s\n", main.error().c_str());
    return kStartFailure;
  }
  return (*app)->run();
}

}  // namespace qor::desktop

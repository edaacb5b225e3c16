#pragma once

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>

#include "platform/acl.hpp"
#include "platform/assets.hpp"
#include "platform/channel_queue.hpp"
#include "platform/command.hpp"
#include "platform/platform.hpp"

namespace qor::desktop {

// Settings WebKit reads from the environment when its processes start, and
// GTK's own options (taken out of argc and argv). Call before App::create,
// while no other thread runs: it may set variables.
void prepare_webkit_environment(int& argc, char**& argv);

struct AppOptions {
  std::string name = "Qorvane";
  std::string version;
  // The interface, served from memory at qorvane://app/.
  AssetSet interface_files;
  // Test mode: lets a WebDriver session drive the windows. Off otherwise.
  bool automation = false;
  // Where the pages' storage lives; nothing is stored when absent.
  std::optional<std::string> website_data_dir;
  // The webview's own context menu; the interface draws its own.
  bool native_context_menu = false;
  ChannelQueue::Limits channel_limits{};
};

// The webview application: the GTK main loop on the main thread, windows by
// label, the interface served from memory, commands from the pages checked
// against the permission table, and events and channels to the pages.
class App final : public Platform {
 public:
  // Opens the display. Fails with a text when there is none.
  static tl::expected<std::unique_ptr<App>, std::string> create(int& argc, char**& argv, AppOptions options,
                                                                const Acl& acl);
  ~App() override;

  // The command rows. Register before the first window opens.
  CommandTable& commands();

  // Runs the event loop on this thread until exit() or the last window
  // closes; returns the exit code.
  int run();

  std::vector<Window*> windows() override;
  Window* window(std::string_view label) override;
  WindowResult<Window*> create_window(const WindowConfig& config) override;
  WindowResult<std::vector<Monitor>> monitors() override;
  std::optional<std::string> display_server() const override;
  void emit(std::string_view name, std::string json) override;
  void emit_to(std::string_view label, std::string_view name, std::string json) override;
  void exit(int code) override;

  struct Impl;

 private:
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qor::desktop

#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <utility>
#include <vector>
#include <optional>
#include <string_view>

#include "qor/engine/core.hpp"
#include "qor/runtime/runtime.hpp"
#include "shell/graphics.hpp"
#include "shell/staged_uploads.hpp"
#include "shell/terminal_channels.hpp"
#include "updater/updater.hpp"

namespace qor::desktop {

// The shell's shared state, one instance for every interface command.
struct AppState {
  AppState(std::filesystem::path data, Core engine, Runtime& rt, GraphicsState gfx,
           std::optional<std::filesystem::path> staging)
      : data_dir(std::move(data)),
        core(std::move(engine)),
        runtime(rt),
        graphics(std::move(gfx)),
        uploads(std::move(staging)) {}

  const std::filesystem::path data_dir;
  Core core;
  // Where the task commands and the shell's own tasks run.
  Runtime& runtime;
  // Fixed at start-up.
  const GraphicsState graphics;
  StagedUploads uploads;
  // Terminal channels attached by the pages.
  AttachmentTable attachments;
  // Snapping of user resizing to common aspect ratios; on at start.
  std::atomic<bool> snapping_enabled{true};

  // Called after a reply of kind "settings" with the data folder and the
  // reply's JSON: the desktop updater keeps its preferences file in line with
  // the update settings there.
  std::function<void(const std::filesystem::path&, std::string_view)> after_settings_reply;
  // Ends the event loop so that the program starts again (after an update).
  std::function<void()> restart;

  // The updater's slots: the update the last check found, an update kept
  // for the exit, and the start-up check, which runs at most once.
  struct UpdaterSlots {
    PendingUpdate pending;
    std::mutex quit_mutex;
    std::optional<std::pair<UpdateHandle, UpdatePackage>> quit_install;
    std::mutex startup_mutex;
    std::optional<std::shared_future<UpdateResult<std::optional<UpdateInfo>>>> startup_check;
  };
  UpdaterSlots updates;
};

}  // namespace qor::desktop

#pragma once

#include <functional>
#include <string>

namespace qor::desktop {

// Shows a desktop notification (title and body, nothing else) through the
// desktop's notification service on the session bus. Callable from any
// thread; returns at once. When the notification cannot be shown,
// `on_failure` runs on the main thread with the reason.
void show_desktop_notification(std::string app_name, std::string title, std::string body,
                               std::function<void(std::string reason)> on_failure);

}  // namespace qor::desktop

#pragma once

#include "platform/reply.hpp"

namespace qor::desktop {

class Call;

// window_list: every open window that is neither minimised nor hidden.
Reply window_list(Call& call);
// window_focus: gives the keyboard focus to the window with `label`.
Reply window_focus(Call& call);

}  // namespace qor::desktop

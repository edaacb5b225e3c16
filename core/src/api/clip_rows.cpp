// The clip methods.
#include "api/command_rows.hpp"
#include "qor/api/methods_clips.hpp"

namespace qor::api::rows {

std::span<const Row> clip_rows() {
  static constexpr Row kRows[] = {
      row<ListClips>(),  row<SaveClip>(),         row<CaptureClip>(),  row<DeleteClip>(),
      row<RestoreClip>(), row<ClearRecentClips>(), row<ReorderClips>(),
  };
  return kRows;
}

}  // namespace qor::api::rows

#include "shell/graphics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "qor/base/text.hpp"
#include "qor/json/record_impl.hpp"
#include "qor/log/log.hpp"

template struct qor::json::Codec<qor::desktop::GraphicsMode>;
template struct qor::json::Codec<qor::desktop::DisplayFile>;

namespace qor::desktop {
namespace {

constexpr Logger kGraphicsLog{"qor::desktop::display"};

std::string graphics_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

// Writes the whole text to a new or truncated file; failures are the
// system's text.
tl::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(graphics_errno_text(errno));
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return tl::unexpected(graphics_errno_text(error));
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return tl::unexpected(graphics_errno_text(errno));
  return {};
}

}  // namespace

std::string_view debug_name(GraphicsMode mode) {
  switch (mode) {
    case GraphicsMode::Default:
      return "Default";
    case GraphicsMode::Compatible:
      return "Compatible";
    case GraphicsMode::Safe:
      return "Safe";
  }
  return "Default";
}

std::optional<GraphicsMode> parse_graphics_mode(std::string_view text) {
  std::string key;
  for (const char c : trim_white_space(text)) key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  for (std::string_view name : {"0", "default", "auto", "off"}) {
    if (key == name) return GraphicsMode::Default;
  }
  for (std::string_view name : {"1", "compatible", "compat", "nodmabuf"}) {
    if (key == name) return GraphicsMode::Compatible;
  }
  for (std::string_view name : {"2", "safe", "software", "nocompositing"}) {
    if (key == name) return GraphicsMode::Safe;
  }
  return std::nullopt;
}

GraphicsMode read_display_file(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kDisplayFileName, std::ios::binary);
  if (!in) return GraphicsMode::Default;
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return GraphicsMode::Default;
  auto file = json::from_text<DisplayFile>(text.str());
  return file ? file->linux_graphics : GraphicsMode::Default;
}

GraphicsState resolve_graphics_state(const std::filesystem::path& data_dir, const EnvLookup& getenv) {
  GraphicsState state;
  const char* requested = getenv("QOR_GRAPHICS");
  std::optional<GraphicsMode> mode;
  if (requested != nullptr && is_valid_utf8(requested)) mode = parse_graphics_mode(requested);
  if (mode) {
    state.env_override = std::string(requested);
    state.active = *mode;
  } else {
    state.active = read_display_file(data_dir);
  }
  for (const char* name : kGraphicsVariables) {
    if (getenv(name) != nullptr) state.external.emplace_back(name);
  }
  return state;
}

void apply_graphics_mode(GraphicsMode mode) {
  // overwrite = 0: what the user put in the environment wins.
  if (mode == GraphicsMode::Compatible || mode == GraphicsMode::Safe) {
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  }
  if (mode == GraphicsMode::Safe) ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

std::string graphics_info_json(const std::optional<std::filesystem::path>& data_dir, const GraphicsState& state) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("supported");
  w.boolean(true);
  w.key("saved");
  json::write(w, data_dir ? read_display_file(*data_dir) : GraphicsMode::Default);
  w.key("active");
  json::write(w, state.active);
  w.key("envOverride");
  if (state.env_override) {
    w.string(*state.env_override);
  } else {
    w.null();
  }
  w.key("external");
  w.begin_array();
  for (const auto& name : state.external) w.string(name);
  w.end_array();
  w.end_object();
  return out;
}

tl::expected<std::string, std::string> save_graphics_mode(const std::optional<std::filesystem::path>& data_dir,
                                                          const GraphicsState& state, GraphicsMode mode) {
  if (!data_dir) return tl::unexpected(std::string("the data folder is not known"));
  const auto target = *data_dir / kDisplayFileName;
  auto temp = target;
  temp += ".tmp";
  const std::string text = json::to_json(DisplayFile{mode}, json::Layout::Indented);
  auto written = write_text_file(temp, text);
  if (written) {
    std::error_code error;
    std::filesystem::rename(temp, target, error);
    if (error) written = tl::unexpected(error.message());
  }
  if (!written) return tl::unexpected("could not save " + std::string(kDisplayFileName) + ": " + written.error());
  kGraphicsLog.info("graphics mode saved for the next start", {{"mode", debug_name(mode)}});
  return graphics_info_json(data_dir, state);
}

}  // namespace qor::desktop

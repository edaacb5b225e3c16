#include "platform/opener.hpp"

#include <gio/gio.h>

#include <memory>

namespace qor::desktop {
namespace {

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

std::string take_message(GError* raw) {
  ErrorPtr error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

// The content type whose default program opens the file: its own, unless
// files of that type could be run.
std::string opening_type(const char* type) {
  if (g_content_type_can_be_executable(type) || g_content_type_is_a(type, "application/x-desktop")) {
    return "text/plain";
  }
  return type;
}

}  // namespace

tl::expected<void, std::string> open_uri_with_default_program(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return tl::unexpected(take_message(error));
  return {};
}

tl::expected<void, std::string> open_path_for_editing(const std::filesystem::path& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  GObjectPtr<GFileInfo> info(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info) return tl::unexpected(take_message(error));
  const char* content_type = g_file_info_get_content_type(info.get());
  const std::string type = opening_type(content_type ? content_type : "application/octet-stream");
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (!app) return tl::unexpected("no program is set to open files of type " + type);
  GList files{file.get(), nullptr, nullptr};
  if (!g_app_info_launch(app.get(), &files, nullptr, &error)) return tl::unexpected(take_message(error));
  return {};
}

}  // namespace qor::desktop

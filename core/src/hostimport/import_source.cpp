// Loading a host import source: the file read within its limit, its bytes
// decoded, the reader of its kind, and a digest that lets the import see
// that the source is still the one the user previewed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "hostimport/import_text.hpp"
#include "hostimport/platform/putty_saved_sessions.hpp"
#include "qor/base/data_dir.hpp"
#include "qor/base/files.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"

namespace qor {
namespace {

void append_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(text, i);
    switch (c) {
      case U'\\': out += "\\\\"; break;
      case U'"': out += "\\\""; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      case U'\0': out += "\\0"; break;
      default:
        // Controls, C0 and C1 alike, are the characters written by number.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(text.substr(start, i - start));
        }
    }
  }
}

tl::expected<LoadedImportSource, CoreError> loaded(ImportSourceRows rows, std::string digest, std::string label) {
  if (rows.rows.size() > kMaxImportRows) return tl::unexpected(too_many_import_rows());
  return LoadedImportSource{std::move(rows.rows), std::move(rows.unknown_columns), std::move(rows.notes),
                            std::move(digest), std::move(label)};
}

}  // namespace

std::string_view source_kind_text(const HostImportSource& source) {
  if (std::holds_alternative<HostImportPuttyRegistry>(source.kind)) return "puttyRegistry";
  if (std::holds_alternative<HostImportPuttyRegFile>(source.kind)) return "puttyRegFile";
  return "csv";
}

std::string putty_registry_digest_text(const std::vector<PuttySession>& sessions) {
  std::string out;
  for (const PuttySession& session : sessions) {
    out += session.name;
    out += '\n';
    for (const auto& [key, value] : session.values) {
      out += key;
      out += '=';
      if (const auto* number = std::get_if<std::uint32_t>(&value)) {
        out += "Dword(" + std::to_string(*number) + ")";
      } else {
        out += "Str(\"";
        append_escaped(out, std::get<std::string>(value));
        out += "\")";
      }
      out += '\n';
    }
  }
  return out;
}

std::string source_file_label(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  if (name.empty()) return from_utf8_lossy(path.native());
  return from_utf8_lossy(name.native());
}

tl::expected<HostListFile, CoreError> read_host_list_file(std::string_view text) {
  HostListFile file;
  file.path = expand_home(trim_white_space(text));
  const std::string shown = file.path.string();
  const auto too_large = [&] { return tl::unexpected(CoreError::invalid_input(shown + " is too large for a host list")); };
  std::error_code error;
  const auto status = std::filesystem::status(file.path, error);
  if (error) return tl::unexpected(CoreError::invalid_input("cannot read " + shown + ": " + CoreError::io(error).message()));
  if (std::filesystem::is_regular_file(status)) {
    const auto size = std::filesystem::file_size(file.path, error);
    if (!error && size > kMaxHostListBytes) return too_large();
  }
  // Read through the bounded reader whatever the metadata said: a FIFO or
  // device is refused without blocking, and a file that grows meanwhile
  // is never read past the limit.
  auto bytes = read_bounded_file(file.path, kMaxHostListBytes);
  if (!bytes) {
    if (bytes.error().starts_with("the file is too large")) return too_large();
    return tl::unexpected(CoreError::invalid_input("cannot read " + shown + ": " + bytes.error()));
  }
  file.bytes = std::move(*bytes);
  return file;
}

tl::expected<LoadedImportSource, CoreError> load_host_import_source(const HostImportSource& source) {
  if (std::holds_alternative<HostImportPuttyRegistry>(source.kind)) {
    auto sessions = hostimport_detail::read_putty_session_values();
    if (!sessions) {
      return tl::unexpected(CoreError::invalid_input("cannot read PuTTY's saved sessions: " + sessions.error()));
    }
    if (sessions->empty()) return tl::unexpected(CoreError::invalid_input("PuTTY has no saved sessions on this computer"));
    return loaded(putty_sessions_to_rows(*sessions), import_digest(putty_registry_digest_text(*sessions)),
                  "PuTTY on this computer");
  }
  if (const auto* reg = std::get_if<HostImportPuttyRegFile>(&source.kind)) {
    auto file = read_host_list_file(reg->path);
    if (!file) return tl::unexpected(std::move(file.error()));
    const auto sessions = parse_putty_reg_text(decode_import_text(file->bytes));
    std::string label = source_file_label(file->path);
    if (sessions.empty()) {
      return tl::unexpected(CoreError::invalid_input(label +
                                                     " has no PuTTY sessions. Export the key HKEY_CURRENT_USER\\" +
                                                     std::string(kPuttySessionsKey) + " with the Registry Editor."));
    }
    return loaded(putty_sessions_to_rows(sessions), import_digest(file->bytes), std::move(label));
  }
  const auto& csv = std::get<HostImportCsv>(source.kind);
  auto file = read_host_list_file(csv.path);
  if (!file) return tl::unexpected(std::move(file.error()));
  auto rows = parse_host_csv(decode_import_text(file->bytes));
  if (!rows) return tl::unexpected(std::move(rows.error()));
  return loaded(std::move(*rows), import_digest(file->bytes), source_file_label(file->path));
}

}  // namespace qor

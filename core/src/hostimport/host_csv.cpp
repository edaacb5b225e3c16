// CSV host files: one host per record, the first record naming the
// columns. The delimiter is guessed from the first line and column names
// are matched loosely; a record is never refused as a whole, what is wrong
// with it becomes a row error and what was overruled a warning.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "hostimport/import_text.hpp"
#include "qor/base/text.hpp"
#include "qor/hostimport/host_import.hpp"
#include "qor/hostimport/jump_host_text.hpp"
#include "qor/inventory/host_input.hpp"
#include "qor/key_formats/byte_reader.hpp"

namespace qor {
namespace {

enum class Column { Name, Address, Port, Username, Group, Tags, Notes, JumpHost, Credential };
constexpr std::size_t kColumnKinds = 9;

std::optional<Column> column_kind(std::string_view normalised) {
  static constexpr std::array<std::pair<std::string_view, Column>, 22> kNames = {{
      {"name", Column::Name},           {"displayname", Column::Name},   {"address", Column::Address},
      {"host", Column::Address},        {"hostname", Column::Address},   {"ip", Column::Address},
      {"ipaddress", Column::Address},   {"port", Column::Port},          {"username", Column::Username},
      {"user", Column::Username},       {"group", Column::Group},        {"folder", Column::Group},
      {"grouppath", Column::Group},     {"tags", Column::Tags},          {"tag", Column::Tags},
      {"notes", Column::Notes},         {"note", Column::Notes},         {"jumphost", Column::JumpHost},
      {"jump", Column::JumpHost},       {"proxyjump", Column::JumpHost}, {"credential", Column::Credential},
      {"credentiallabel", Column::Credential},
  }};
  for (const auto& [name, kind] : kNames) {
    if (name == normalised) return kind;
  }
  return std::nullopt;
}

// White space, "-" and "_" removed, then lower-cased.
std::string normalise_header(std::string_view name) {
  std::string kept;
  std::size_t i = 0;
  while (i < name.size()) {
    const std::size_t start = i;
    const char32_t c = next_utf8_char(name, i);
    if (c == U'-' || c == U'_' || is_white_space(c)) continue;
    kept.append(name.substr(start, i - start));
  }
  return to_lower(kept);
}

// The delimiter the first line uses most: tab only when it beats both
// others, then semicolon over comma; quoted text is not counted.
char guess_delimiter(std::string_view text) {
  std::size_t commas = 0;
  std::size_t semicolons = 0;
  std::size_t tabs = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == '\r' || c == '\n') break;
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
  }
  if (tabs > commas && tabs > semicolons) return '\t';
  if (semicolons > commas) return ';';
  return ',';
}

struct CsvRecord {
  std::vector<std::string> fields;
  std::uint32_t line = 0;
};
struct CsvProblem {
  std::string message;
  std::uint32_t line = 0;
};

// Records of a CSV text: double quotes around a field, a doubled quote in
// one for a quote, records ending at CR, LF or CR LF, empty lines skipped,
// fields trimmed. Reads the bytes once, through the bounded reader.
class CsvReader {
 public:
  CsvReader(std::string_view text, char delimiter, std::uint32_t first_line)
      : reader_(text), delimiter_(delimiter), line_(first_line) {}

  // None at the end of the text.
  std::optional<std::variant<CsvRecord, CsvProblem>> next() {
    while (peek() == '\r' || peek() == '\n') end_line();
    if (!peek()) return std::nullopt;
    CsvRecord record;
    record.line = line_;
    for (;;) {
      std::string field;
      if (peek() == '"') {
        take();
        if (!quoted_field(field)) {
          return std::variant<CsvRecord, CsvProblem>(CsvProblem{"a quoted field is not closed", record.line});
        }
      }
      while (peek() && *peek() != delimiter_ && *peek() != '\r' && *peek() != '\n') field.push_back(*take());
      record.fields.emplace_back(trim_white_space(field));
      if (peek() == delimiter_) {
        take();
        continue;
      }
      if (peek()) end_line();
      return std::variant<CsvRecord, CsvProblem>(std::move(record));
    }
  }

 private:
  std::optional<char> peek() {
    if (!peeked_) {
      if (auto byte = reader_.u8()) peeked_ = static_cast<char>(*byte);
    }
    return peeked_;
  }
  std::optional<char> take() {
    auto c = peek();
    peeked_.reset();
    return c;
  }
  void end_line() {
    if (take() == '\r' && peek() == '\n') take();
    ++line_;
  }
  // After the opening quote, up to and without the closing one.
  bool quoted_field(std::string& field) {
    for (;;) {
      const auto c = take();
      if (!c) return false;
      if (*c == '"') {
        if (peek() != '"') return true;
        take();
      } else if (*c == '\n' || (*c == '\r' && peek() != '\n')) {
        ++line_;
      }
      field.push_back(*c);
    }
  }

  ByteReader reader_;
  std::optional<char> peeked_;
  char delimiter_;
  std::uint32_t line_;
};

struct ColumnMap {
  std::array<std::optional<std::size_t>, kColumnKinds> index{};
  std::string_view cell(const CsvRecord& record, Column kind) const {
    const auto at = index[static_cast<std::size_t>(kind)];
    if (!at || *at >= record.fields.size()) return {};
    return record.fields[*at];
  }
};

std::vector<std::string> split_pieces(std::string_view text, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view piece = trim_white_space(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::optional<std::string> non_empty(std::string_view cell) {
  if (cell.empty()) return std::nullopt;
  return std::string(cell);
}

HostImportRow record_row(const CsvRecord& record, const ColumnMap& columns) {
  HostImportRow row;
  row.line = record.line;
  row.username = non_empty(columns.cell(record, Column::Username));
  row.group_path = split_pieces(columns.cell(record, Column::Group), "/\\");
  row.tags = split_pieces(columns.cell(record, Column::Tags), ";");
  // The note as the store will keep it (line ends, trailing blanks), so
  // the preview shows what the host gets.
  row.notes = normalize_notes(non_empty(columns.cell(record, Column::Notes)));
  row.jump_host = non_empty(columns.cell(record, Column::JumpHost));
  row.credential = non_empty(columns.cell(record, Column::Credential));

  const std::string_view address = columns.cell(record, Column::Address);
  std::optional<std::string> address_user;
  std::optional<std::uint16_t> address_port;
  if (hostimport_detail::find_white_space(address) != std::string_view::npos) {
    row.address = std::string(address);
  } else if (!address.empty()) {
    JumpHostText parsed = parse_jump_host_text(address);
    row.address = std::move(parsed.host);
    address_user = std::move(parsed.user);
    address_port = parsed.port;
  }
  if (address_user && !address_user->empty()) {
    if (!row.username) {
      row.username = *address_user;
    } else if (*row.username != *address_user) {
      row.warnings.push_back("The address names user " + *address_user + "; the username column (" + *row.username +
                             ") is used");
    }
  }
  if (auto problem = check_import_address(row.address)) row.errors.push_back(std::move(*problem));

  if (const std::string_view port = columns.cell(record, Column::Port); !port.empty()) {
    const auto number = parse_port_text(port);
    if (number && *number >= 1) {
      row.port = *number;
      if (address_port && *address_port != *number) {
        row.warnings.push_back("The address names another port; the port column (" + std::to_string(*number) +
                               ") is used");
      }
    } else {
      row.errors.push_back("Port " + std::string(port) + " is not a number from 1 to 65535");
    }
  } else if (address_port && *address_port == 0) {
    // "host:0" names no port a host can listen on.
    row.errors.emplace_back("Port 0 is not a number from 1 to 65535");
  } else if (address_port) {
    row.port = *address_port;
  }

  if (const std::string_view name = columns.cell(record, Column::Name); !name.empty()) {
    row.name = std::string(name);
  } else if (!row.address.empty()) {
    row.name = row.address;
  } else {
    row.name = "Line " + std::to_string(record.line);
  }
  // The store's own limit on a host's name.
  if (char_count(row.name) > kMaxNameChars) row.errors.emplace_back("The name is too long (200 characters max)");
  if (row.username && hostimport_detail::find_white_space(*row.username) != std::string_view::npos) {
    row.errors.push_back("Username " + *row.username + " has a space in it");
  }
  // Each level of a path is a group the preview lists with its whole path:
  // a bound on the depth bounds what one row can cost.
  if (row.group_path.size() > kMaxImportGroupDepth) {
    row.errors.push_back("The group path has " + std::to_string(row.group_path.size()) + " levels; at most " +
                         std::to_string(kMaxImportGroupDepth) + " can be imported");
  }
  return row;
}

// Excel writes "sep=;" (or another single character) as a first line of
// its own to say which delimiter the file uses.
std::optional<char> excel_separator(std::string_view& text) {
  if (text.size() < 5 || !eq_ignore_ascii_case(text.substr(0, 4), "sep=")) return std::nullopt;
  const char delimiter = text[4];
  std::string_view rest = text.substr(5);
  if (delimiter == '"' || delimiter == '\r' || delimiter == '\n') return std::nullopt;
  if (rest.starts_with("\r\n")) {
    rest.remove_prefix(2);
  } else if (rest.starts_with('\n') || rest.starts_with('\r')) {
    rest.remove_prefix(1);
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  text = rest;
  return delimiter;
}

}  // namespace

CoreError too_many_import_rows() {
  return CoreError::invalid_input("The file lists more than " + std::to_string(kMaxImportRows) +
                                  " hosts; one import takes at most " + std::to_string(kMaxImportRows) +
                                  ". Split it and import the parts one by one.");
}

tl::expected<ImportSourceRows, CoreError> parse_host_csv(std::string_view text) {
  text = hostimport_detail::skip_byte_order_mark(text);
  const std::optional<char> excel = excel_separator(text);
  CsvReader reader(text, excel ? *excel : guess_delimiter(text), excel ? 2 : 1);
  ImportSourceRows out;
  ColumnMap columns;

  const auto no_address = [] {
    return tl::unexpected(CoreError::invalid_input(
        "the CSV needs an address column. The first row names the columns, for example: " + std::string(kHostCsvHeader)));
  };
  const auto too_many_rows = [] { return tl::unexpected(too_many_import_rows()); };
  auto header = reader.next();
  if (!header) return no_address();
  if (const auto* problem = std::get_if<CsvProblem>(&*header)) {
    return tl::unexpected(CoreError::invalid_input("the CSV could not be read: " + problem->message));
  }
  const auto& names = std::get<CsvRecord>(*header).fields;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto kind = column_kind(normalise_header(names[i]));
    if (!kind) {
      if (!names[i].empty()) out.unknown_columns.push_back(names[i]);
      continue;
    }
    auto& slot = columns.index[static_cast<std::size_t>(*kind)];
    if (slot) {
      out.notes.push_back("Column " + names[i] + " appears twice; the first one is used");
      continue;
    }
    slot = i;
  }
  if (!columns.index[static_cast<std::size_t>(Column::Address)]) return no_address();

  while (auto next = reader.next()) {
    if (const auto* problem = std::get_if<CsvProblem>(&*next)) {
      if (out.rows.size() == kMaxImportRows) return too_many_rows();
      HostImportRow row;
      row.line = problem->line;
      row.errors.push_back("This row could not be read: " + problem->message);
      out.rows.push_back(std::move(row));
      continue;
    }
    const auto& record = std::get<CsvRecord>(*next);
    bool blank = true;
    for (const std::string& field : record.fields) blank = blank && field.empty();
    if (blank) continue;
    if (out.rows.size() == kMaxImportRows) return too_many_rows();
    out.rows.push_back(record_row(record, columns));
  }
  if (out.rows.empty()) out.notes.emplace_back("The CSV has a header row but no hosts");
  return out;
}

}  // namespace qor

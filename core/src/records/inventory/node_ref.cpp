#include "qor/inventory/node_ref.hpp"

#include "qor/json/record_impl.hpp"

namespace qor {

std::string node_key(const NodeRef& node) { return (node.is_host() ? "host:" : "group:") + node.id.to_string(); }

std::optional<NodeRef> parse_node_key(std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = key.substr(0, colon);
  auto id = Uuid::parse(key.substr(colon + 1));
  if (!id) return std::nullopt;
  if (kind == "group") return NodeRef::group(*id);
  if (kind == "host") return NodeRef::host(*id);
  return std::nullopt;
}

}  // namespace qor

namespace qor::json {
namespace {

constexpr std::string_view kExpecting = "adjacently tagged enum NodeRef";
constexpr auto kNames = json_enum_names(NodeKind{});

Status read_object(NodeRef& out, const Value::Object& members, Route route) {
  std::optional<NodeKind> kind;
  const Value* pending_id = nullptr;  // an id met before the kind
  bool seen_id = false;
  for (const Value::Member& member : members) {
    if (member.key == "kind") {
      if (kind) return fail(errors::duplicate_field("kind"));
      auto index = detail::read_enum(member.value, kNames, route);
      if (!index) return fail(std::move(index.error()));
      kind = static_cast<NodeKind>(*index);
    } else if (member.key == "id") {
      if (seen_id) return fail(errors::duplicate_field("id"));
      seen_id = true;
      if (kind) {
        if (auto status = detail::read_uuid(out.id, member.value); !status) return status;
      } else {
        pending_id = &member.value;
      }
    }
  }
  if (!kind) return fail(errors::missing_field("kind"));
  if (!seen_id) return fail(errors::missing_field("id"));
  if (pending_id != nullptr) {
    if (auto status = detail::read_uuid(out.id, *pending_id); !status) return status;
  }
  out.kind = *kind;
  return {};
}

Status read_array(NodeRef& out, const Value::Array& elements, Route route) {
  if (elements.empty()) return fail(errors::invalid_length(0, kExpecting));
  auto index = detail::read_tag(elements[0], kNames, route);
  if (!index) return fail(std::move(index.error()));
  if (elements.size() < 2) return fail(errors::invalid_length(1, kExpecting));
  if (auto status = detail::read_uuid(out.id, elements[1]); !status) return status;
  if (elements.size() > 2) return fail(detail::too_many_elements(elements.size(), 2, route));
  out.kind = static_cast<NodeKind>(*index);
  return {};
}

}  // namespace

Status Codec<NodeRef>::read(NodeRef& out, const Value& in, Route route) {
  if (in.is_object()) return read_object(out, in.as_object(), route);
  if (in.is_array()) return read_array(out, in.as_array(), route);
  return fail(detail::invalid_type(in, kExpecting));
}

// Stored text keeps every key as written, so a repeated key is refused as
// on the request route; enumeration values and tags follow the document
// rules (no {} for a unit, no positions).
Status Codec<NodeRef>::read(NodeRef& out, TextReader& in) {
  Value value;
  if (auto status = in.read_value(value, Duplicates::Keep); !status) return status;
  Status status = read(out, value, Route::Document);
  in.locate(status);
  return status;
}

void Codec<NodeRef>::write(Writer& out, const NodeRef& value) {
  out.begin_object();
  out.key("kind");
  out.string(kNames[static_cast<std::size_t>(value.kind)]);
  out.key("id");
  Codec<Uuid>::write(out, value.id);
  out.end_object();
}

}  // namespace qor::json

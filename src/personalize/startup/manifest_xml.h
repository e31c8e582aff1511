#pragma once
// Reading package manifests ("AppxManifest.xml") with pugixml: elements and attributes are found
// by local name (a namespace prefix is ignored, the name compared case-sensitively), and a
// document with a document type declaration is refused, so no entity is ever expanded.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace vexa::app::personalize::startup {

// "uap3:Extension" -> "Extension".
[[nodiscard]] std::string_view manifest_local_name(const char* name);
// The first attribute of `node` with this local name; an empty attribute when there is none.
[[nodiscard]] pugi::xml_attribute manifest_attribute(const pugi::xml_node& node, std::string_view name);
// Parses `text` into `doc`; the parser's description and offset, or the refusal of a document type.
[[nodiscard]] std::expected<void, std::string> parse_manifest_document(pugi::xml_document& doc, std::string_view text);
// The first element at or below `from`, in document order, with this local name.
[[nodiscard]] pugi::xml_node first_manifest_element(const pugi::xml_node& from, std::string_view name);
// The text of the first `Logo` below the first `Properties` element, trimmed; nothing when either
// is missing, the text is blank or the document does not parse.
[[nodiscard]] std::optional<std::string> manifest_logo(std::string_view manifest);

}  // namespace vexa::app::personalize::startup

#include "src/personalize/startup/manifest_xml.h"

#include <fmt/format.h>

#include "libs/runtime/white_space.h"

namespace vexa::app::personalize::startup {

std::string_view manifest_local_name(const char* name) {
  std::string_view n(name);
  const auto colon = n.find(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

pugi::xml_attribute manifest_attribute(const pugi::xml_node& node, std::string_view name) {
  for (auto a = node.first_attribute(); a; a = a.next_attribute())
    if (manifest_local_name(a.name()) == name) return a;
  return {};
}

std::expected<void, std::string> parse_manifest_document(pugi::xml_document& doc, std::string_view text) {
  const auto parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_doctype);
  if (!parsed) return std::unexpected(fmt::format("{} at offset {}", parsed.description(), parsed.offset));
  for (auto node = doc.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_doctype)
      return std::unexpected(std::string("a document type declaration is not allowed"));
  return {};
}

pugi::xml_node first_manifest_element(const pugi::xml_node& from, std::string_view name) {
  struct Find : pugi::xml_tree_walker {
    std::string_view name;
    pugi::xml_node found;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element || manifest_local_name(node.name()) != name) return true;
      found = node;
      return false;
    }
  } find;
  find.name = name;
  pugi::xml_node start = from;
  start.traverse(find);
  return find.found;
}

std::optional<std::string> manifest_logo(std::string_view manifest) {
  pugi::xml_document doc;
  if (!parse_manifest_document(doc, manifest)) return std::nullopt;
  const auto properties = first_manifest_element(doc, "Properties");
  if (!properties) return std::nullopt;
  const auto logo = first_manifest_element(properties, "Logo");
  if (!logo) return std::nullopt;
  std::string text(text::trim_white_space(logo.child_value()));
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace vexa::app::personalize::startup

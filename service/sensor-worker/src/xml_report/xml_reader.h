#pragma once
// A small pull reader of XML events over UTF-8 bytes, with what the hardware report needs of it:
// start, end and empty-element tags by raw name (namespace prefix included), every end tag checked
// against the start tag it closes, raw-content capture of an element, and recovery rules:
//  - a syntax error (a tag, comment, CDATA section, processing instruction or declaration left
//    open at the end of input, markup that cannot be read) is reported once; every later read is
//    the end of input;
//  - a nesting error (an end tag that does not close the open element, or one with no open
//    element) is reported once and reading goes on after that end tag; the mismatched open
//    element counts as closed.
// Text, comments, CDATA, declarations and processing instructions are passed over.
// Not thread-safe; one reader per parse.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::sensor_worker {

enum class XmlEventKind { Start, End, Empty, Eof, SyntaxError, NestingError };

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  std::string_view name;  // the raw element name of tag events
};

class XmlReader {
 public:
  // A leading UTF-8 byte-order mark is skipped.
  explicit XmlReader(std::string_view input);

  XmlEvent next();

  // Right after a Start event: the exact bytes between the end of its start tag and the start of
  // the end tag that closes it, consuming the element. Nothing when the element is not closed
  // (the end of input or an error came first; the error has been taken as reported).
  std::optional<std::string_view> read_raw_content();

 private:
  XmlEvent fail();
  std::string_view input_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::vector<std::string_view> open_;  // names of the open elements
};

// The five predefined entities and decimal or hexadecimal character references decoded; nothing
// for any other entity or a reference to an invalid character.
[[nodiscard]] std::optional<std::string> decode_xml_entities(std::string_view text);

}  // namespace vexa::sensor_worker

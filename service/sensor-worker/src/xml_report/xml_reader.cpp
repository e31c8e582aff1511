/*
 * Scans the input with one forward position and reports tags as events whose names are views into
 * the input, so the input must outlive the reader and its events. next() jumps from one '<' to the
 * following one, decides by prefix what starts there, and keeps the open element names on a stack
 * to check end tags. read_raw_content runs on top of next() and uses the depth of that stack to
 * recognise the closing tag. decode_xml_entities is independent of the reader and works on text
 * already cut out.
 */
#include "service/sensor-worker/src/xml_report/xml_reader.h"
#include "libs/runtime/utf8.h"

#include <charconv>
#include <cstdint>

namespace vexa::sensor_worker {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Text shorter than the prefix compares unequal, but at must not exceed the size, or substr
// throws.
bool starts_with(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

}  // namespace

XmlReader::XmlReader(std::string_view input) : input_(input) {
  if (starts_with(input_, 0, "\xEF\xBB\xBF")) pos_ = 3;
}

// The position stays at the broken markup; failed_ is what turns later reads into the end of
// input.
XmlEvent XmlReader::fail() {
  failed_ = true;
  return {XmlEventKind::SyntaxError, {}};
}

XmlEvent XmlReader::next() {
  while (true) {
    if (failed_ || pos_ >= input_.size()) return {XmlEventKind::Eof, {}};
    const auto lt = input_.find('<', pos_);
    if (lt == std::string_view::npos) {
      // Elements still open are not reported here, so a truncated document can end in a plain Eof.
      pos_ = input_.size();
      return {XmlEventKind::Eof, {}};
    }
    pos_ = lt;
    // Comments and CDATA must be tested before the general "<!" branch, which would end them at
    // the first '>' outside quotes.
    if (starts_with(input_, pos_, "<!--")) {
      // The search starts after the opener, so the dashes of "<!-->" are not counted twice as its
      // end.
      const auto end = input_.find("-->", pos_ + 4);
      if (end == std::string_view::npos) return fail();
      pos_ = end + 3;
      continue;
    }
    if (starts_with(input_, pos_, "<![CDATA[")) {
      const auto end = input_.find("]]>", pos_ + 9);
      if (end == std::string_view::npos) return fail();
      pos_ = end + 3;
      continue;
    }
    if (starts_with(input_, pos_, "<?")) {
      const auto end = input_.find("?>", pos_ + 2);
      if (end == std::string_view::npos) return fail();
      pos_ = end + 2;
      continue;
    }
    if (starts_with(input_, pos_, "<!")) {
      // A declaration such as DOCTYPE, with an internal subset in brackets.
      int depth = 0;
      std::size_t i = pos_ + 2;
      char quote = 0;
      // In <!DOCTYPE r [<!ENTITY a "x>y">]> the first '>' is quoted and the second lies at depth
      // 1, so the last one ends the declaration.
      for (; i < input_.size(); ++i) {
        const char c = input_[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '[') {
          ++depth;
        } else if (c == ']') {
          --depth;
        } else if (c == '>' && depth <= 0) {
          break;
        }
      }
      if (i >= input_.size()) return fail();
      pos_ = i + 1;
      continue;
    }
    if (starts_with(input_, pos_, "</")) {
      const auto gt = input_.find('>', pos_ + 2);
      if (gt == std::string_view::npos) return fail();
      std::string_view name = input_.substr(pos_ + 2, gt - pos_ - 2);
      while (!name.empty() && is_xml_space(name.back())) name.remove_suffix(1);
      pos_ = gt + 1;
      if (name.empty() || open_.empty()) return {XmlEventKind::NestingError, name};
      const std::string_view expected = open_.back();
      // The open element is removed before the names are compared. In <a><b></a> the end tag
      // closes b with a nesting error, and a stays open.
      open_.pop_back();
      if (expected != name) return {XmlEventKind::NestingError, name};
      return {XmlEventKind::End, name};
    }
    // A start or empty-element tag; quoted attribute values may hold '>'.
    std::size_t i = pos_ + 1;
    char quote = 0;
    for (; i < input_.size(); ++i) {
      const char c = input_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (i >= input_.size()) return fail();
    std::string_view inner = input_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i + 1;
    const bool empty = !inner.empty() && inner.back() == '/';
    if (empty) inner.remove_suffix(1);
    std::size_t name_end = 0;
    while (name_end < inner.size() && !is_xml_space(inner[name_end])) ++name_end;
    const std::string_view name = inner.substr(0, name_end);
    // Reached by "<>" and by a space right after '<'.
    if (name.empty()) return fail();
    if (empty) return {XmlEventKind::Empty, name};
    open_.push_back(name);
    return {XmlEventKind::Start, name};
  }
}

std::optional<std::string_view> XmlReader::read_raw_content() {
  // The element itself is already on the stack, so its own end tag is the one that brings the size
  // below depth. In <a>1<a>2</a>3</a> the inner end returns the size to 1, the outer one to 0, and
  // the content is "1<a>2</a>3".
  const std::size_t depth = open_.size();
  const std::size_t begin = pos_;
  while (true) {
    const XmlEvent event = next();
    switch (event.kind) {
      case XmlEventKind::Eof:
      case XmlEventKind::SyntaxError: return std::nullopt;
      case XmlEventKind::End:
        if (open_.size() < depth) {
          // pos_ is just past the '>', so searching backwards finds the start of the end tag that
          // was just read.
          const std::size_t end_tag = input_.rfind("</", pos_ - 1);
          return input_.substr(begin, end_tag - begin);
        }
        break;
      case XmlEventKind::NestingError:
        // A mismatch that closed an inner element is passed over. One that closed this element
        // means its own end tag can no longer be matched.
        if (open_.size() < depth) return std::nullopt;
        break;
      default: break;
    }
  }
}

std::optional<std::string> decode_xml_entities(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const auto semi = text.find(';', amp + 1);
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view entity = text.substr(amp + 1, semi - amp - 1);
    if (entity == "lt") {
      out += '<';
    } else if (entity == "gt") {
      out += '>';
    } else if (entity == "amp") {
      out += '&';
    } else if (entity == "apos") {
      out += '\'';
    } else if (entity == "quot") {
      out += '"';
    } else if (entity.size() > 1 && entity[0] == '#') {
      // Only a lowercase x selects hexadecimal: "&#x41;" gives "A", while "&#X41;" is read as
      // decimal and fails.
      const bool hex = entity[1] == 'x';
      const std::string_view digits = entity.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) return std::nullopt;
      // Zero, surrogates and values above 0x10FFFF are refused before append_utf8 sees them.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      append_utf8(out, cp);
    } else {
      return std::nullopt;
    }
    // Decoded characters are not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
    i = semi + 1;
  }
  return out;
}

}  // namespace vexa::sensor_worker

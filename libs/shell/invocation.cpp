#include "libs/shell/invocation.h"

#include <cstdlib>

#include "libs/json/writer.h"
#include "libs/runtime/bounded_text.h"

namespace vexa::shell {
namespace {

// The longest error text an answer carries whole.
constexpr std::size_t kMaxErrorTextBytes = 1024;

}  // namespace

Responder::Responder(AnswerSink sink) : slot_(std::make_shared<Slot>()) { slot_->sink = std::move(sink); }

Responder::Slot::~Slot() {
  if (!answered.exchange(true) && sink) sink(false, "\"command was dropped without an answer\"");
}

bool Responder::answered() const { return slot_ && slot_->answered.load(); }

bool Responder::resolve_rendered(std::string json_text) {
  if (!slot_ || slot_->answered.exchange(true)) return false;
  if (slot_->sink) slot_->sink(true, std::move(json_text));
  return true;
}

bool Responder::reject_rendered(std::string json_text) {
  if (!slot_ || slot_->answered.exchange(true)) return false;
  if (slot_->sink) slot_->sink(false, std::move(json_text));
  return true;
}

void Invocation::resolve(const json::Value& value) const {
  const_cast<Responder&>(responder).resolve_rendered(json::render(value));
}
void Invocation::resolve_null() const { const_cast<Responder&>(responder).resolve_rendered("null"); }
void Invocation::reject(std::string_view text) const {
  // An error text is a sentence, never a page's argument echoed whole: past the bound it keeps its
  // start and says how long it was.
  std::string quoted;
  const std::string_view shown = text::bounded_prefix(text, kMaxErrorTextBytes);
  json::append_quoted(quoted, shown.size() < text.size() ? std::string(shown) + text::cut_note(text.size()) : shown);
  const_cast<Responder&>(responder).reject_rendered(std::move(quoted));
}
void Invocation::reject_value(const json::Value& value) const {
  const_cast<Responder&>(responder).reject_rendered(json::render(value));
}

std::string type_name_of(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : type.name();
  std::free(demangled);
  return out;
}

}  // namespace vexa::shell

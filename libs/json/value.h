#pragma once
// The JSON value every component passes around: nlohmann's ordered form, so a value built member
// by member renders in that order. A generic value whose objects must come out sorted by key (a
// report assembled from maps) is rendered with KeyOrder::Sorted (writer.h).

#include <string>

#include <nlohmann/json.hpp>

namespace vexa::json {

using Value = nlohmann::ordered_json;

// A refusal of the reader or the writer. `text` is shown as is (inside the shell's argument
// error, for example).
struct JsonError {
  std::string text;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

}  // namespace vexa::json

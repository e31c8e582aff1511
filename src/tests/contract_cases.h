#pragma once
// Tables of reader cases for the contract's records: a JSON text read by a record's reader and
// written back by its writer, or the reader's refusal.

#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract::testing {

// The record read from `text` and written back, or "error: <the reader's refusal>".
template <class T, class Read, class Write>
std::string read_and_write(std::string_view text, Read read, Write write) {
  auto parsed = json::parse(text);
  if (!parsed) return "parse: " + parsed.error().text;
  auto got = read(*parsed);
  if (!got) return "error: " + got.error().text;
  json::Writer w;
  write(w, static_cast<const T&>(*got));
  return std::move(w).take();
}

template <class T, class Write>
std::string written(const T& value, Write write) {
  json::Writer w;
  write(w, value);
  return std::move(w).take();
}

struct Case {
  std::string_view input;
  std::string_view want;  // the record written back, or "error: " and the start of the refusal
};

template <class Run>
void expect_cases(Run run, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string got = run(c.input);
    if (c.want.starts_with("error: "))
      EXPECT_EQ(got.substr(0, c.want.size()), c.want);
    else
      EXPECT_EQ(got, c.want);
  }
}

}  // namespace vexa::app::contract::testing

#include "src/contract/verification_contract.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "src/contract/optimizer_identifiers.h"
#include "src/contract/record_form.h"

namespace vexa::app::contract {
namespace {

// A declared length is not trusted further than this for reserving room up front.
constexpr std::size_t kMaxReservedBytes = std::size_t{1} << 20;

constexpr std::array<std::string_view, 3> kExpectationNames = {"Tweak", "Service", "Task"};
constexpr std::array<std::string_view, 4> kCheckNames = {"Registry", "Service", "Task", "PowerPlan"};
constexpr std::array<std::string_view, 3> kRegistryValueNames = {"Dword", "String", "Binary"};
constexpr std::array<std::string_view, 4> kExpectedValueNames = {"Present", "Absent", "StringContains",
                                                                 "StringDoesNotContain"};

constexpr std::array<std::string_view, 2> kTweakFields = {"tweak", "checks"};
constexpr std::array<std::string_view, 2> kServiceExpectationFields = {"name", "startup_type"};
constexpr std::array<std::string_view, 2> kTaskFields = {"name", "enabled"};
constexpr std::array<std::string_view, 2> kRegistryCheckFields = {"location", "expected"};
constexpr std::array<std::string_view, 3> kServiceCheckFields = {"name", "startup_type", "state"};
constexpr std::array<std::string_view, 1> kPowerPlanFields = {"scheme_guid"};
constexpr std::array<std::string_view, 3> kLocationFields = {"hive", "path", "valueName"};
constexpr std::array<std::string_view, 1> kContractFields = {"expectations"};

// An adjacently tagged record: its tag and its content (null when "value" is missing).
struct AdjacentlyTagged {
  const json::Value* tag = nullptr;
  const json::Value* content = nullptr;
};

std::expected<AdjacentlyTagged, json::JsonError> open_adjacently_tagged(const json::Value& v, std::string_view type) {
  if (v.is_array()) {
    if (v.size() != 2)
      return std::unexpected(
          json::JsonError{fmt::format("invalid length {}, expected adjacently tagged enum {}", v.size(), type)});
    return AdjacentlyTagged{&v[0], &v[1]};
  }
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, fmt::format("adjacently tagged enum {}", type)));
  auto kind = v.find("kind");
  if (kind == v.end()) return std::unexpected(json::missing_field("kind"));
  auto content = v.find("value");
  return AdjacentlyTagged{&*kind, content == v.end() ? nullptr : &*content};
}

std::expected<std::vector<std::uint8_t>, json::JsonError> read_bytes(const json::Value& v) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(std::min(v.size(), kMaxReservedBytes));
  for (const auto& element : v) {
    auto byte = json::read<std::uint8_t>(element);
    if (!byte) return std::unexpected(std::move(byte.error()));
    out.push_back(*byte);
  }
  return out;
}

}  // namespace

std::expected<ipc::RegistryLocation, json::JsonError> read_registry_location(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "RegistryLocation", kLocationFields));
  VEXA_CONTRACT_TRY(hive, required_with<ipc::RegistryHive>(*r, "hive", read_registry_hive));
  VEXA_CONTRACT_TRY(path, r->required<std::string>("path"));
  VEXA_CONTRACT_TRY(value_name, r->required<std::string>("valueName"));
  return ipc::RegistryLocation{*hive, std::move(*path), std::move(*value_name)};
}

std::expected<ipc::RegistryValue, json::JsonError> read_registry_value(const json::Value& v) {
  VEXA_CONTRACT_TRY(tagged, open_adjacently_tagged(v, "RegistryValue"));
  VEXA_CONTRACT_TRY(kind, read_variant_tag(*tagged->tag, kRegistryValueNames, true));
  if (tagged->content == nullptr) return std::unexpected(json::missing_field("value"));
  const json::Value& content = *tagged->content;
  switch (*kind) {
    case 0: {
      VEXA_CONTRACT_TRY(dword, json::read<std::uint32_t>(content));
      return ipc::registry_value::Dword{*dword};
    }
    case 1: {
      VEXA_CONTRACT_TRY(text, json::read<std::string>(content));
      return ipc::registry_value::String{std::move(*text)};
    }
    default: {
      VEXA_CONTRACT_TRY(bytes, read_bytes(content));
      return ipc::registry_value::Binary{std::move(*bytes)};
    }
  }
}

std::expected<ipc::ExpectedRegistryValue, json::JsonError> read_expected_registry_value(const json::Value& v) {
  VEXA_CONTRACT_TRY(tagged, open_adjacently_tagged(v, "ExpectedRegistryValue"));
  VEXA_CONTRACT_TRY(kind, read_variant_tag(*tagged->tag, kExpectedValueNames, true));
  const json::Value* content = tagged->content;
  if (*kind == 1) {
    if (content != nullptr && !content->is_null()) return std::unexpected(json::invalid_type(*content, "unit variant"));
    return ipc::expected_value::Absent{};
  }
  if (content == nullptr) return std::unexpected(json::missing_field("value"));
  if (*kind == 0) {
    VEXA_CONTRACT_TRY(value, read_registry_value(*content));
    return ipc::expected_value::Present{std::move(*value)};
  }
  VEXA_CONTRACT_TRY(text, json::read<std::string>(*content));
  if (*kind == 2) return ipc::expected_value::StringContains{std::move(*text)};
  return ipc::expected_value::StringDoesNotContain{std::move(*text)};
}

std::expected<ipc::VerificationCheck, json::JsonError> read_verification_check(const json::Value& v) {
  VEXA_CONTRACT_TRY(tagged, open_internally_tagged(v, "kind", "VerificationCheck"));
  VEXA_CONTRACT_TRY(kind, read_variant_tag(*tagged->tag, kCheckNames, true));
  switch (*kind) {
    case 0: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationCheck", "Registry", kRegistryCheckFields));
      VEXA_CONTRACT_TRY(location, required_with<ipc::RegistryLocation>(*r, "location", read_registry_location));
      VEXA_CONTRACT_TRY(expected,
                        required_with<ipc::ExpectedRegistryValue>(*r, "expected", read_expected_registry_value));
      return ipc::check::Registry{std::move(*location), std::move(*expected)};
    }
    case 1: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationCheck", "Service", kServiceCheckFields));
      VEXA_CONTRACT_TRY(name, r->required<std::string>("name"));
      VEXA_CONTRACT_TRY(startup,
                        required_with<ipc::OptimizerServiceStartupType>(*r, "startup_type", read_startup_type));
      ipc::check::Service check{std::move(*name), *startup, std::nullopt};
      if (const json::Value* state = r->find("state"); state != nullptr && !state->is_null()) {
        VEXA_CONTRACT_TRY(read, read_optimizer_service_state(*state));
        check.state = *read;
      }
      return check;
    }
    case 2: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationCheck", "Task", kTaskFields));
      VEXA_CONTRACT_TRY(name, r->required<std::string>("name"));
      VEXA_CONTRACT_TRY(enabled, r->required<bool>("enabled"));
      return ipc::check::Task{std::move(*name), *enabled};
    }
    default: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationCheck", "PowerPlan", kPowerPlanFields));
      VEXA_CONTRACT_TRY(guid, r->required<std::string>("scheme_guid"));
      return ipc::check::PowerPlan{std::move(*guid)};
    }
  }
}

std::expected<ipc::VerificationExpectation, json::JsonError> read_verification_expectation(const json::Value& v) {
  VEXA_CONTRACT_TRY(tagged, open_internally_tagged(v, "kind", "VerificationExpectation"));
  VEXA_CONTRACT_TRY(kind, read_variant_tag(*tagged->tag, kExpectationNames, false));
  switch (*kind) {
    case 0: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationExpectation", "Tweak", kTweakFields));
      VEXA_CONTRACT_TRY(tweak, required_with<ipc::OptimizerTweak>(*r, "tweak", read_optimizer_tweak));
      VEXA_CONTRACT_TRY(checks,
                        required_with<std::vector<ipc::VerificationCheck>>(*r, "checks", [](const json::Value& list) {
                          return read_list<ipc::VerificationCheck>(list, read_verification_check);
                        }));
      return ipc::expectation::Tweak{*tweak, std::move(*checks)};
    }
    case 1: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationExpectation", "Service", kServiceExpectationFields));
      VEXA_CONTRACT_TRY(name, r->required<std::string>("name"));
      VEXA_CONTRACT_TRY(startup,
                        required_with<ipc::OptimizerServiceStartupType>(*r, "startup_type", read_startup_type));
      return ipc::expectation::Service{std::move(*name), *startup};
    }
    default: {
      VEXA_CONTRACT_TRY(r, open_variant(*tagged, "VerificationExpectation", "Task", kTaskFields));
      VEXA_CONTRACT_TRY(name, r->required<std::string>("name"));
      VEXA_CONTRACT_TRY(enabled, r->required<bool>("enabled"));
      return ipc::expectation::Task{std::move(*name), *enabled};
    }
  }
}

std::expected<ipc::VerificationContract, json::JsonError> read_verification_contract(const json::Value& v) {
  VEXA_CONTRACT_TRY(r, open_exact_record(v, "VerificationContract", kContractFields));
  VEXA_CONTRACT_TRY(
      expectations,
      required_with<std::vector<ipc::VerificationExpectation>>(*r, "expectations", [](const json::Value& list) {
        return read_list<ipc::VerificationExpectation>(list, read_verification_expectation);
      }));
  return ipc::VerificationContract{std::move(*expectations)};
}

namespace {

// The contract's one writer, for the text writer and for the value builder below.
template <class Out>
void emit_registry_location(Out& w, const ipc::RegistryLocation& location) {
  w.begin_object();
  w.key("hive").string(name_of(location.hive));
  w.key("path").string(location.path);
  w.key("valueName").string(location.value_name);
  w.end_object();
}

template <class Out>
void emit_registry_value(Out& w, const ipc::RegistryValue& value) {
  w.begin_object();
  w.key("kind").string(kRegistryValueNames[value.index()]);
  w.key("value");
  if (const auto* dword = std::get_if<ipc::registry_value::Dword>(&value)) {
    w.u64(dword->value);
  } else if (const auto* text = std::get_if<ipc::registry_value::String>(&value)) {
    w.string(text->value);
  } else {
    w.begin_array();
    for (auto byte : std::get<ipc::registry_value::Binary>(value).value) w.u64(byte);
    w.end_array();
  }
  w.end_object();
}

template <class Out>
void emit_expected_registry_value(Out& w, const ipc::ExpectedRegistryValue& expected) {
  w.begin_object();
  w.key("kind").string(kExpectedValueNames[expected.index()]);
  if (const auto* present = std::get_if<ipc::expected_value::Present>(&expected)) {
    w.key("value");
    emit_registry_value(w, present->value);
  } else if (const auto* contains = std::get_if<ipc::expected_value::StringContains>(&expected)) {
    w.key("value").string(contains->text);
  } else if (const auto* lacks = std::get_if<ipc::expected_value::StringDoesNotContain>(&expected)) {
    w.key("value").string(lacks->text);
  }
  w.end_object();
}

template <class Out>
void emit_verification_check(Out& w, const ipc::VerificationCheck& check) {
  w.begin_object();
  w.key("kind").string(kCheckNames[check.index()]);
  std::visit(
      [&w](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, ipc::check::Registry>) {
          w.key("location");
          emit_registry_location(w, c.location);
          w.key("expected");
          emit_expected_registry_value(w, c.expected);
        } else if constexpr (std::is_same_v<C, ipc::check::Service>) {
          w.key("name").string(c.name);
          w.key("startup_type").string(name_of(c.startup_type));
          w.key("state");
          if (c.state)
            w.string(name_of(*c.state));
          else
            w.null();
        } else if constexpr (std::is_same_v<C, ipc::check::Task>) {
          w.key("name").string(c.name);
          w.key("enabled").boolean(c.enabled);
        } else {
          w.key("scheme_guid").string(c.scheme_guid);
        }
      },
      static_cast<const ipc::VerificationCheck::variant&>(check));
  w.end_object();
}

template <class Out>
void emit_verification_expectation(Out& w, const ipc::VerificationExpectation& expectation) {
  w.begin_object();
  w.key("kind").string(kExpectationNames[expectation.index()]);
  if (const auto* tweak = std::get_if<ipc::expectation::Tweak>(&expectation)) {
    w.key("tweak").string(name_of(tweak->tweak));
    w.key("checks").begin_array();
    for (const auto& check : tweak->checks) emit_verification_check(w, check);
    w.end_array();
  } else if (const auto* service = std::get_if<ipc::expectation::Service>(&expectation)) {
    w.key("name").string(service->name);
    w.key("startup_type").string(name_of(service->startup_type));
  } else {
    const auto& task = std::get<ipc::expectation::Task>(expectation);
    w.key("name").string(task.name);
    w.key("enabled").boolean(task.enabled);
  }
  w.end_object();
}

template <class Out>
void emit_verification_contract(Out& w, const ipc::VerificationContract& contract) {
  w.begin_object();
  w.key("expectations").begin_array();
  for (const auto& expectation : contract.expectations) emit_verification_expectation(w, expectation);
  w.end_array();
  w.end_object();
}

// Builds the value the writer's text would parse back to, call for call, so the contract has one
// writer and no text is rendered and read again: objects keep their members in the order written,
// numbers are unsigned as the reader makes them.
class ValueBuilder {
 public:
  // Room for the most members a contract object has (a Service check's four): a member list that
  // grows copies the members it holds, as their keys are const.
  ValueBuilder& begin_object() {
    json::Value object = json::Value::object();
    object.get_ref<json::Value::object_t&>().reserve(kObjectMembers);
    return open(std::move(object));
  }
  ValueBuilder& begin_array() { return open(json::Value::array()); }
  ValueBuilder& end_object() { return close(); }
  ValueBuilder& end_array() { return close(); }
  ValueBuilder& key(std::string_view name) {
    key_ = name;
    return *this;
  }
  ValueBuilder& null() { return place(json::Value(nullptr)); }
  ValueBuilder& boolean(bool v) { return place(json::Value(v)); }
  ValueBuilder& string(std::string_view v) { return place(json::Value(std::string(v))); }
  ValueBuilder& u64(std::uint64_t v) { return place(json::Value(v)); }

  [[nodiscard]] json::Value take() && { return std::move(root_); }

 private:
  // The new value goes into the innermost open container (as the member named last) or becomes
  // the root; answers where it now lives.
  json::Value* put(json::Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json::Value& parent = *open_.back();
    if (parent.is_object()) {
      auto& members = parent.get_ref<json::Value::object_t&>();
      members.emplace_back(std::string(key_), std::move(v));
      return &members.back().second;
    }
    auto& elements = parent.get_ref<json::Value::array_t&>();
    elements.push_back(std::move(v));
    return &elements.back();
  }
  ValueBuilder& place(json::Value v) {
    (void)put(std::move(v));
    return *this;
  }
  // A container stays where it is put while it is open: only the innermost one grows.
  ValueBuilder& open(json::Value container) {
    open_.push_back(put(std::move(container)));
    return *this;
  }
  ValueBuilder& close() {
    open_.pop_back();
    return *this;
  }

  static constexpr std::size_t kObjectMembers = 4;

  json::Value root_;
  std::vector<json::Value*> open_;
  std::string_view key_;
};

}  // namespace

void write_registry_location(json::Writer& w, const ipc::RegistryLocation& location) {
  emit_registry_location(w, location);
}
void write_registry_value(json::Writer& w, const ipc::RegistryValue& value) { emit_registry_value(w, value); }
void write_expected_registry_value(json::Writer& w, const ipc::ExpectedRegistryValue& expected) {
  emit_expected_registry_value(w, expected);
}
void write_verification_check(json::Writer& w, const ipc::VerificationCheck& check) {
  emit_verification_check(w, check);
}
void write_verification_expectation(json::Writer& w, const ipc::VerificationExpectation& expectation) {
  emit_verification_expectation(w, expectation);
}
void write_verification_contract(json::Writer& w, const ipc::VerificationContract& contract) {
  emit_verification_contract(w, contract);
}

json::Value verification_contract_value(const ipc::VerificationContract& contract) {
  ValueBuilder builder;
  emit_verification_contract(builder, contract);
  return std::move(builder).take();
}

}  // namespace vexa::app::contract

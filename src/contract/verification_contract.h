#pragma once
// The optimizer's verification contract in its JSON form, as the stored optimizer reports hold it
// under "verificationContract" (the pipe form is the pipe library's, common/ipc):
//   VerificationContract     {"expectations": [...]} or [[...]]
//   VerificationExpectation  internally tagged by "kind": Tweak {tweak, checks}, Service {name,
//                            startup_type}, Task {name, enabled}
//   VerificationCheck        internally tagged by "kind": Registry {location, expected}, Service
//                            {name, startup_type, state}, Task {name, enabled}, PowerPlan {scheme_guid}
//   RegistryLocation         {"hive", "path", "valueName"} or an array of exactly three
//   RegistryValue            adjacently tagged {"kind", "value"}: Dword (u32), String, Binary (bytes)
//   ExpectedRegistryValue    adjacently tagged: Present (a RegistryValue), Absent (no value),
//                            StringContains, StringDoesNotContain (text)
// Reading: the tag may stand anywhere in an object; an array gives the tag first and then the
// variant's members in order (an adjacently tagged record: exactly [tag, value]). A check's tag may
// also be its index; an expectation's only its name. Unknown members are skipped. A Service check's
// "state" may be missing or null. Writing: declaration order, tags as names, a check's "state"
// always present, Absent as {"kind":"Absent"}.

#include <expected>

#include "common/ipc/verification_contract.h"
#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

[[nodiscard]] std::expected<ipc::VerificationContract, json::JsonError> read_verification_contract(
    const json::Value& v);
[[nodiscard]] std::expected<ipc::VerificationExpectation, json::JsonError> read_verification_expectation(
    const json::Value& v);
[[nodiscard]] std::expected<ipc::VerificationCheck, json::JsonError> read_verification_check(const json::Value& v);
[[nodiscard]] std::expected<ipc::RegistryLocation, json::JsonError> read_registry_location(const json::Value& v);
[[nodiscard]] std::expected<ipc::RegistryValue, json::JsonError> read_registry_value(const json::Value& v);
[[nodiscard]] std::expected<ipc::ExpectedRegistryValue, json::JsonError> read_expected_registry_value(
    const json::Value& v);

void write_verification_contract(json::Writer& w, const ipc::VerificationContract& contract);
void write_verification_expectation(json::Writer& w, const ipc::VerificationExpectation& expectation);
void write_verification_check(json::Writer& w, const ipc::VerificationCheck& check);
void write_registry_location(json::Writer& w, const ipc::RegistryLocation& location);
void write_registry_value(json::Writer& w, const ipc::RegistryValue& value);
void write_expected_registry_value(json::Writer& w, const ipc::ExpectedRegistryValue& expected);

// The contract as a JSON value, for a report built as a generic value: the same writer builds it,
// equal to what its text reads back to, without rendering text.
[[nodiscard]] json::Value verification_contract_value(const ipc::VerificationContract& contract);

}  // namespace vexa::app::contract

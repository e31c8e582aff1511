/*
 * Reads the e-mail verification status from JSON, writes it back, and writes the signed-in session
 * in its front-end form. A read first checks the outer shape, then hands both the object and the
 * array form to one member reader that stops at the first failure. Writers stream members in a
 * fixed order into a json::Writer, and the session writer reuses the status writer for its nested
 * member. One name table serves both directions and is indexed by the enum's numeric value.
 */
#include "src/contract/auth_records.h"

#include <array>

#include <fmt/core.h>

namespace vexa::app::contract {
namespace {

constexpr std::string_view kStatusRecord = "EmailVerificationStatus";
// The order is part of the format: in the array form a value is known only by its position.
constexpr std::array<std::string_view, 7> kStatusFields = {
    "email", "email_verified", "requirement", "enforced", "blocked", "resend_available_at", "held_by_another_account"};
// An array holds at least the first six values; the last one may be left out.
constexpr std::size_t kStatusMinElements = 6;

// Entry i is the text of enumerator i, so the two orders must change together. "unknown" has to
// stay last, because requirement_named leaves the last entry out of its search.
constexpr std::array<std::string_view, 5> kRequirementNames = {"verified", "grandfathered", "classification_pending",
                                                               "verification_required", "unknown"};

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v)
    w.string(*v);
  else
    w.null();
}

}  // namespace

std::string_view email_verification_requirement_name(EmailVerificationRequirement r) {
  // The index is not checked, so the argument must be one of the five declared enumerators.
  return kRequirementNames[static_cast<std::size_t>(r)];
}

namespace {

EmailVerificationRequirement requirement_named(std::string_view name) {
  // The bound tries indexes 0 to 3 only; the text "unknown" reaches the fallback like any
  // unrecognised text, with the same result.
  for (std::size_t i = 0; i + 1 < kRequirementNames.size(); ++i)
    if (kRequirementNames[i] == name) return static_cast<EmailVerificationRequirement>(i);
  return EmailVerificationRequirement::Unknown;
}

// With several bad members, the error returned is that of the earliest one in declared order.
std::expected<EmailVerificationStatus, json::JsonError> read_status(const json::RecordReader& r) {
  EmailVerificationStatus s;
  auto email = r.optional<std::string>("email");
  if (!email) return std::unexpected(email.error());
  s.email = std::move(*email);
  auto verified = r.required<bool>("email_verified");
  if (!verified) return std::unexpected(verified.error());
  s.email_verified = *verified;
  // Looked up by hand because the value may be text or a map, so a missing member has to be
  // reported here.
  const json::Value* requirement = r.find("requirement");
  if (requirement == nullptr) return std::unexpected(json::missing_field("requirement"));
  auto req = read_email_verification_requirement(*requirement);
  if (!req) return std::unexpected(req.error());
  s.requirement = *req;
  auto enforced = r.required<bool>("enforced");
  if (!enforced) return std::unexpected(enforced.error());
  s.enforced = *enforced;
  auto blocked = r.required<bool>("blocked");
  if (!blocked) return std::unexpected(blocked.error());
  s.blocked = *blocked;
  auto resend = r.optional<std::string>("resend_available_at");
  if (!resend) return std::unexpected(resend.error());
  s.resend_available_at = std::move(*resend);
  // When it is missing, as in an array of six values, the default false stays; when present it
  // must read as a bool.
  if (const json::Value* held = r.find("held_by_another_account")) {
    auto got = json::read<bool>(*held);
    if (!got) return std::unexpected(got.error());
    s.held_by_another_account = *got;
  }
  return s;
}

}  // namespace

std::expected<EmailVerificationRequirement, json::JsonError> read_email_verification_requirement(const json::Value& v) {
  if (v.is_string()) return requirement_named(v.get_ref<const std::string&>());
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "string or map"));
  // Must come before begin() is used, since an empty object has no first member.
  if (v.size() != 1) return std::unexpected(json::JsonError{"invalid value: map, expected map with a single key"});
  // The value is tested before the key: {"verified": 1} is an error, while {"other": null} reads
  // as Unknown.
  if (!v.begin().value().is_null()) return std::unexpected(json::invalid_type(v.begin().value(), "unit variant"));
  return requirement_named(v.begin().key());
}

std::expected<EmailVerificationStatus, json::JsonError> read_email_verification_status(const json::Value& v) {
  // Tested before the reader is opened so that a short array gets this message. Five values give
  // "invalid length 5" with 7 elements expected, although six are accepted too.
  if (v.is_array() && v.size() < kStatusMinElements)
    return std::unexpected(json::JsonError{fmt::format("invalid length {}, expected struct {} with {} elements",
                                                       v.size(), kStatusRecord, kStatusFields.size())});
  auto reader = json::RecordReader::open(v, kStatusRecord, kStatusFields);
  if (!reader) return std::unexpected(reader.error());
  return read_status(*reader);
}

std::expected<EmailVerificationStatus, json::JsonError> read_email_verification_status_members(
    const json::Value& object) {
  // Keeps out the array form, which the call below would accept.
  if (!object.is_object()) return std::unexpected(json::invalid_type(object, fmt::format("struct {}", kStatusRecord)));
  return read_email_verification_status(object);
}

void write_email_verification_status(json::Writer& w, const EmailVerificationStatus& s) {
  w.begin_object();
  optional_text(w, "email", s.email);
  w.key("email_verified").boolean(s.email_verified);
  w.key("requirement").string(email_verification_requirement_name(s.requirement));
  w.key("enforced").boolean(s.enforced);
  w.key("blocked").boolean(s.blocked);
  optional_text(w, "resend_available_at", s.resend_available_at);
  w.key("held_by_another_account").boolean(s.held_by_another_account);
  w.end_object();
}

std::string serialize_email_verification_status(const EmailVerificationStatus& status) {
  json::Writer w;
  write_email_verification_status(w, status);
  return std::move(w).take();
}

// Members are named one by one, so a new field of State reaches the front-end only once it is
// added here.
std::string serialize_auth_profile(const State& s) {
  json::Writer w;
  w.begin_object();
  w.key("sub").string(s.sub);
  optional_text(w, "name", s.name);
  optional_text(w, "email", s.email);
  optional_text(w, "picture", s.picture);
  w.key("password_reset_available").boolean(s.password_reset_available);
  w.key("token_generation").u64(s.token_generation);
  w.key("email_verification_required").boolean(s.email_verification_required);
  // The key is already written at this point, so each branch must write exactly one value.
  w.key("email_verification");
  if (s.email_verification)
    write_email_verification_status(w, *s.email_verification);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::app::contract

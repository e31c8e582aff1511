#include "src/contract/auth_records.h"

#include <array>

namespace vexa::app::contract {
namespace {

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
  return kRequirementNames[static_cast<std::size_t>(r)];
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
  w.key("email_verification");
  if (s.email_verification)
    write_email_verification_status(w, *s.email_verification);
  else
    w.null();
  w.end_object();
  return std::move(w).take();
}

}  // namespace vexa::app::contract

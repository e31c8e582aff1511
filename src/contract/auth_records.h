#pragma once
// The two account records the front-end sees: the signed-in session `State` (the result of
// `get_auth_state` and the payload of `auth_state_change`) and the e-mail verification status.
//
// The front-end form of `State` never carries the access token: in its place stands
// `token_generation`, a number raised whenever the session's access token changes, so a page can
// notice a new token without ever holding one. Members, always all, compact, in this order:
//   sub, name, email, picture, password_reset_available, token_generation,
//   email_verification_required, email_verification
// `EmailVerificationStatus`: email, email_verified, requirement, enforced, blocked,
// resend_available_at, held_by_another_account. Absent optionals are null.
//
// Reading a status (the account API's answers): an object (unknown members skipped, `email` and
// `resend_available_at` null or missing = absent, `held_by_another_account` missing = false, the
// other four required, tested in declared order) or an array of 6 or 7 values in declared order
// (else "invalid length N, expected struct EmailVerificationStatus with 7 elements"). The
// requirement is its text or {"<text>": null}; a text that is none of the four known names reads
// as Unknown; any other shape is refused ("map with a single key", "string or map").

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/json/reader.h"
#include "libs/json/writer.h"

namespace vexa::app::contract {

// Declared order; unknown texts read as Unknown.
enum class EmailVerificationRequirement : std::uint8_t {
  Verified,
  Grandfathered,
  ClassificationPending,
  VerificationRequired,
  Unknown,
};

[[nodiscard]] std::string_view email_verification_requirement_name(EmailVerificationRequirement r);

struct EmailVerificationStatus {
  std::optional<std::string> email;
  bool email_verified = false;
  EmailVerificationRequirement requirement = EmailVerificationRequirement::Unknown;
  bool enforced = false;
  bool blocked = false;
  std::optional<std::string> resend_available_at;
  bool held_by_another_account = false;
  friend bool operator==(const EmailVerificationStatus&, const EmailVerificationStatus&) = default;
};

// The installed session. `generation` and `access_token` never leave the back-end.
struct State {
  std::string sub;
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> picture;
  bool password_reset_available = false;
  std::string access_token;
  bool email_verification_required = false;
  std::optional<EmailVerificationStatus> email_verification;
  std::uint64_t generation = 0;
  std::uint64_t token_generation = 0;
};

void write_email_verification_status(json::Writer& w, const EmailVerificationStatus& status);
[[nodiscard]] std::string serialize_email_verification_status(const EmailVerificationStatus& status);
[[nodiscard]] std::expected<EmailVerificationRequirement, json::JsonError> read_email_verification_requirement(
    const json::Value& v);
[[nodiscard]] std::expected<EmailVerificationStatus, json::JsonError> read_email_verification_status(
    const json::Value& v);
// The object form alone, for a status whose members stand inside a larger object.
[[nodiscard]] std::expected<EmailVerificationStatus, json::JsonError> read_email_verification_status_members(
    const json::Value& object);
// The front-end form of the session (the auth profile).
[[nodiscard]] std::string serialize_auth_profile(const State& state);

}  // namespace vexa::app::contract

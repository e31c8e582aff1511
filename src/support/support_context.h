#pragma once
// What the support chat's commands work with: the program's shared objects, made once at start-up
// and handed in one `SupportContext` (built by the setup from the very objects it registered,
// src/setup/area_contexts.h). Each command takes the context once at its entry and hands it to
// the operation it runs; nothing below looks objects up in the shell.
//
// `app`, `account` and `attachments` are set in the program; `config` is a test's or an outside
// check's replacement of the built-in addresses (null: `load_support_config()` at each use).

#include <memory>

#include "src/app/app.h"
#include "src/auth/auth_context.h"
#include "src/state/attachment_store.h"
#include "src/support/support_config.h"

namespace vexa::app::support {

struct SupportContext {
  // The runtime with its blocking pool, and the image codec the uploads are cleaned with.
  std::shared_ptr<AppServices> app;
  // The account area's context: the session, its refresh signal and the account API's client.
  std::shared_ptr<const auth::AuthContext> account;
  std::shared_ptr<AttachmentStore> attachments;
  std::shared_ptr<SupportConfig> config;
};

}  // namespace vexa::app::support

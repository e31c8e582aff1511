/*
 * Turns a mask message from the desktop connection into the request that the process-mask
 * coordinator takes. `coordinator_request` visits the message variant with `ToRequest`, which
 * stamps the connection's epoch on the result and moves the executable name out of the message.
 * Setting a mask and resolving a conflict share `set_request`, which also attaches the requester's
 * identity; a clear request carries no identity.
 */
#include "service/vexa-service/src/wiring/channels.h"

#include <utility>

namespace vexa::service {
namespace {

namespace request = process_masks::request;

request::SetGameMask set_request(const ipc::RequestedMask& mask, std::string executable, std::uint64_t operation_id,
                                 std::uint64_t creation_time, std::uint64_t epoch, std::uint32_t pid,
                                 const PipeClientIdentity& client) {
  // The mask is wider than 64 bits and travels as two halves: the cast keeps the low 64 bits, the
  // shift brings down the rest. A mask with only bit 64 set gives low 0 and high 1.
  return request::SetGameMask{.requested_mask_low = static_cast<std::uint64_t>(mask.mask),
                              .requested_mask_high = static_cast<std::uint64_t>(mask.mask >> 64),
                              .kind = mask.kind,
                              .executable = std::move(executable),
                              .operation_id = operation_id,
                              .expected_creation_time = creation_time,
                              .connection_epoch = epoch,
                              .pid = pid,
                              .requester = {client.sid, client.is_admin}};
}

struct ToRequest {
  std::uint64_t epoch;
  const PipeClientIdentity& client;
  CoordinatorRequest operator()(ipc::client::SetGameMask& m) const {
    // This message is sent on without an operation id or creation time, so both go out as 0; the
    // `ForIdentity` form fills them in.
    return set_request(m.mask, std::move(m.executable), 0, 0, epoch, m.pid, client);
  }
  CoordinatorRequest operator()(ipc::client::SetGameMaskForIdentity& m) const {
    return set_request(m.mask, std::move(m.executable), m.operation_id, m.creation_time, epoch, m.pid, client);
  }
  CoordinatorRequest operator()(ipc::client::ClearGameMask& m) const {
    // The fields are set by position: the two zeros are the operation id and the creation time, in
    // the order the overload below passes them.
    return request::ClearGameMask{std::move(m.executable), 0, 0, epoch, m.pid, m.kind};
  }
  CoordinatorRequest operator()(ipc::client::ClearGameMaskForIdentity& m) const {
    return request::ClearGameMask{std::move(m.executable), m.operation_id, m.creation_time, epoch, m.pid, m.kind};
  }
  CoordinatorRequest operator()(ipc::client::ResolveExternalMaskConflict& m) const {
    return request::ResolveExternalMaskConflict{
        set_request(m.mask, std::move(m.executable), m.operation_id, m.creation_time, epoch, m.pid, client),
        m.conflicting_kind};
  }
};

}  // namespace

CoordinatorRequest coordinator_request(ForwardedMaskMessage message, std::uint64_t epoch,
                                       const PipeClientIdentity& client) {
  // `message` is this function's own copy and is passed as an lvalue, because the overloads take
  // non-const references and move the name out of it.
  return std::visit(ToRequest{epoch, client}, message);
}

}  // namespace vexa::service

#pragma once
// The filtering platform's management interface (the FwpmEngineOpen0 family): engine handles,
// one transaction per handle, sublayers, filters with their conditions, paged filter enumeration,
// callouts, provider contexts and the application ids of executable paths.
//
// Objects belong to the machine, not to the handle that added them: they stay installed after the
// handle closes (and after its process ends) until somebody deletes them. Outside a transaction
// every call acts at once; inside one the changes become visible to others only at commit, and an
// abort undoes all of them. One transaction per handle at a time (a second begin fails with
// FWP_E_TXN_IN_PROGRESS); closing a handle aborts its open transaction.
//
// Layers and condition fields are this layer's own constants (`Layer`, `ConditionField`); action
// types, flags and statuses have the filtering platform's numbers.
//
// An engine handle is used by one thread at a time; different handles may be used concurrently.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/guid.h"
#include "libs/platform/ip_address.h"
#include "libs/platform/win_error.h"

namespace vexa::platform {

// Statuses of the filtering platform (facility 0x32), as the calls return them.
namespace fwp {
inline constexpr std::uint32_t kCalloutNotFound = 0x80320001;
inline constexpr std::uint32_t kFilterNotFound = 0x80320003;
inline constexpr std::uint32_t kLayerNotFound = 0x80320004;
inline constexpr std::uint32_t kProviderContextNotFound = 0x80320006;
inline constexpr std::uint32_t kSublayerNotFound = 0x80320007;
inline constexpr std::uint32_t kNotFound = 0x80320008;
inline constexpr std::uint32_t kAlreadyExists = 0x80320009;
inline constexpr std::uint32_t kInUse = 0x8032000A;
inline constexpr std::uint32_t kNoTxnInProgress = 0x8032000D;
inline constexpr std::uint32_t kTxnInProgress = 0x8032000E;
inline constexpr std::uint32_t kTypeMismatch = 0x80320027;
inline constexpr std::uint32_t kDuplicateKeymod = 0x8032002B;
// Win32 numbers some calls also answer with for an object that exists.
inline constexpr std::uint32_t kWin32AlreadyExists = 183;
inline constexpr std::uint32_t kWin32ObjectAlreadyExists = 5010;

// RPC_C_AUTHN_WINNT, the authentication service of a local engine.
inline constexpr std::uint32_t kRpcAuthnWinNt = 10;

// Filter flags.
inline constexpr std::uint32_t kFilterFlagHasProviderContext = 0x4;
inline constexpr std::uint32_t kFilterFlagClearActionRight = 0x8;
// Callout flags.
inline constexpr std::uint32_t kCalloutFlagUsesProviderContext = 0x4;
// Provider context type FWPM_GENERAL_CONTEXT.
inline constexpr std::uint32_t kGeneralContext = 8;
}  // namespace fwp

enum class FilterAction : std::uint32_t {
  Block = 0x1001,
  Permit = 0x1002,
  CalloutUnknown = 0x4005,  // the callout decides
};

enum class Layer : std::uint16_t {
  AleAuthConnectV4 = 1,
  AleAuthRecvAcceptV4 = 2,
  AleAuthConnectV6 = 3,
  AleAuthRecvAcceptV6 = 4,
  AleBindRedirectV4 = 5,
  AleConnectRedirectV4 = 6,
};
// "ale_auth_connect_v4", ...; the text form the host's tools print and read.
[[nodiscard]] std::string_view layer_name(Layer layer);
[[nodiscard]] std::optional<Layer> parse_layer_name(std::string_view name);
[[nodiscard]] bool is_ipv6_layer(Layer layer);

enum class ConditionField : std::uint16_t {
  AleAppId = 1,
  IpRemoteAddress = 2,
  IpLocalAddress = 3,
  IpLocalInterface = 4,
  IpRemotePort = 5,
  IpProtocol = 6,
};
[[nodiscard]] std::string_view condition_field_name(ConditionField field);

enum class MatchType : std::uint8_t { Equal = 0, NotEqual = 1 };

// FWP_V4_ADDR_MASK: address and mask in host byte order (first octet most significant).
struct V4AddrMask {
  std::uint32_t address = 0;
  std::uint32_t mask = 0;
  friend bool operator==(const V4AddrMask&, const V4AddrMask&) = default;
};
// FWP_V6_ADDR_MASK: the 16 address bytes and the prefix length.
struct V6AddrMask {
  Ipv6Address address{};
  std::uint8_t prefix_length = 0;
  friend bool operator==(const V6AddrMask&, const V6AddrMask&) = default;
};
using ByteBlob = std::vector<std::uint8_t>;
// FWP_UINT8, FWP_UINT16, FWP_UINT64, FWP_V4_ADDR_MASK, FWP_V6_ADDR_MASK, FWP_BYTE_BLOB_TYPE.
using ConditionValue = std::variant<std::uint8_t, std::uint16_t, std::uint64_t, V4AddrMask, V6AddrMask, ByteBlob>;

struct FilterCondition {
  ConditionField field = ConditionField::IpRemoteAddress;
  MatchType match = MatchType::Equal;
  ConditionValue value;
  friend bool operator==(const FilterCondition&, const FilterCondition&) = default;
};

struct Filter {
  std::uint64_t id = 0;  // assigned by the engine, non-zero and rising
  Guid key;              // nil: the engine assigns one
  std::string display_name;
  std::string description;
  std::uint32_t flags = 0;
  Layer layer = Layer::AleAuthConnectV4;
  Guid sublayer;
  std::uint8_t weight = 0;  // an FWP_UINT8 weight
  std::vector<FilterCondition> conditions;
  FilterAction action = FilterAction::Block;
  Guid callout;           // CalloutUnknown only
  Guid provider_context;  // with kFilterFlagHasProviderContext
  friend bool operator==(const Filter&, const Filter&) = default;
};

struct Sublayer {
  Guid key;
  std::string display_name;
  std::string description;
  std::uint32_t flags = 0;
  std::uint16_t weight = 0;
  friend bool operator==(const Sublayer&, const Sublayer&) = default;
};

struct Callout {
  Guid key;
  std::string display_name;
  std::uint32_t flags = 0;
  Layer applicable_layer = Layer::AleAuthConnectV4;
  friend bool operator==(const Callout&, const Callout&) = default;
};

struct ProviderContext {
  Guid key;
  std::string display_name;
  std::uint32_t flags = 0;
  std::uint32_t type = fwp::kGeneralContext;
  ByteBlob data;
  std::uint64_t id = 0;  // assigned by the engine
  friend bool operator==(const ProviderContext&, const ProviderContext&) = default;
};

// FWPM_FILTER_ENUM_TEMPLATE0 as the callers fill it: the layer, FWP_FILTER_ENUM_FULLY_CONTAINED,
// no provider, no conditions, an action mask (0xFFFFFFFF: every action).
struct FilterEnumTemplate {
  Layer layer = Layer::AleAuthConnectV4;
  std::uint32_t action_mask = 0xFFFFFFFF;
};

using EngineHandleValue = std::uint64_t;
using EnumHandleValue = std::uint64_t;

struct EngineOpenOptions {
  std::uint32_t authn_service = fwp::kRpcAuthnWinNt;
};

class FilteringEngine {
 public:
  virtual ~FilteringEngine() = default;

  // FwpmEngineOpen0 on the local machine (no server name, no identity, no session record).
  [[nodiscard]] virtual WinResult<EngineHandleValue> open(const EngineOpenOptions& options) = 0;
  // FwpmEngineClose0; 6 for a handle that is not open.
  [[nodiscard]] virtual WinResult<void> close(EngineHandleValue engine) = 0;

  [[nodiscard]] virtual WinResult<void> begin_transaction(EngineHandleValue engine, std::uint32_t flags) = 0;
  [[nodiscard]] virtual WinResult<void> commit_transaction(EngineHandleValue engine) = 0;
  [[nodiscard]] virtual WinResult<void> abort_transaction(EngineHandleValue engine) = 0;

  // FWP_E_ALREADY_EXISTS for a key in use.
  [[nodiscard]] virtual WinResult<void> add_sublayer(EngineHandleValue engine, const Sublayer& sublayer) = 0;
  // FWP_E_SUBLAYER_NOT_FOUND.
  [[nodiscard]] virtual WinResult<Sublayer> get_sublayer(EngineHandleValue engine, const Guid& key) = 0;
  // FWP_E_SUBLAYER_NOT_FOUND; FWP_E_IN_USE while filters are in it.
  [[nodiscard]] virtual WinResult<void> delete_sublayer(EngineHandleValue engine, const Guid& key) = 0;

  // The new filter's id. FWP_E_SUBLAYER_NOT_FOUND, FWP_E_CALLOUT_NOT_FOUND,
  // FWP_E_PROVIDER_CONTEXT_NOT_FOUND, FWP_E_ALREADY_EXISTS (key), FWP_E_TYPE_MISMATCH (a condition
  // value that does not fit its field or the layer's address family).
  [[nodiscard]] virtual WinResult<std::uint64_t> add_filter(EngineHandleValue engine, const Filter& filter) = 0;
  // FWP_E_FILTER_NOT_FOUND.
  [[nodiscard]] virtual WinResult<void> delete_filter(EngineHandleValue engine, std::uint64_t id) = 0;

  // Filters of the template's layer in id order, at most `requested` per call; an empty page ends
  // the enumeration. Filters deleted while enumerating are not returned again.
  [[nodiscard]] virtual WinResult<EnumHandleValue> create_filter_enum(EngineHandleValue engine,
                                                                      const FilterEnumTemplate& filter_template) = 0;
  [[nodiscard]] virtual WinResult<std::vector<Filter>> enum_filters(EngineHandleValue engine, EnumHandleValue handle,
                                                                    std::uint32_t requested) = 0;
  [[nodiscard]] virtual WinResult<void> destroy_filter_enum(EngineHandleValue engine, EnumHandleValue handle) = 0;

  // FWP_E_ALREADY_EXISTS; FWP_E_CALLOUT_NOT_FOUND while no driver has registered the key.
  [[nodiscard]] virtual WinResult<void> add_callout(EngineHandleValue engine, const Callout& callout) = 0;
  // FWP_E_CALLOUT_NOT_FOUND; FWP_E_IN_USE while a filter uses it.
  [[nodiscard]] virtual WinResult<void> delete_callout(EngineHandleValue engine, const Guid& key) = 0;
  // FwpmProviderContextAdd1: the new context's id. FWP_E_ALREADY_EXISTS.
  [[nodiscard]] virtual WinResult<std::uint64_t> add_provider_context(EngineHandleValue engine,
                                                                      const ProviderContext& context) = 0;
  // FWP_E_PROVIDER_CONTEXT_NOT_FOUND; FWP_E_IN_USE while a filter uses it.
  [[nodiscard]] virtual WinResult<void> delete_provider_context(EngineHandleValue engine, const Guid& key) = 0;

  // FwpmGetAppIdFromFileName0: the application id of an executable path (2 for a missing file,
  // 3 for a missing folder).
  [[nodiscard]] virtual WinResult<ByteBlob> app_id_from_file_name(std::string_view path) = 0;
};

}  // namespace vexa::platform

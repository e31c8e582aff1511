#pragma once
// WMI as the inventory library uses it: connect to a namespace (ROOT\CIMV2), run a WQL query,
// walk the forward-only result, read each object's properties. Values arrive as Windows
// delivers them: a VARIANT (its VARTYPE and payload) plus the property's declared CIM type, so
// a CIM_UINT32 comes as VT_I4 and a CIM_UINT64 as a text, exactly as on Windows; aligning the
// two is the caller's business. Failures are HRESULTs (WBEM_E_INVALID_CLASS, ...).
//
// Objects are used from one thread at a time; the locator may be shared.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexa::platform {

struct HResult {
  std::uint32_t code = 0;
  friend bool operator==(HResult, HResult) = default;
};
template <typename T>
using HResultOr = std::expected<T, HResult>;

// HRESULT values from the public WMI error constants.
namespace wbem {
inline constexpr std::uint32_t kFailed = 0x80041001;                // WBEM_E_FAILED
inline constexpr std::uint32_t kNotFound = 0x80041002;              // WBEM_E_NOT_FOUND
inline constexpr std::uint32_t kAccessDenied = 0x80041003;          // WBEM_E_ACCESS_DENIED
inline constexpr std::uint32_t kTypeMismatch = 0x80041005;          // WBEM_E_TYPE_MISMATCH
inline constexpr std::uint32_t kInvalidParameter = 0x80041008;      // WBEM_E_INVALID_PARAMETER
inline constexpr std::uint32_t kInvalidNamespace = 0x8004100E;      // WBEM_E_INVALID_NAMESPACE
inline constexpr std::uint32_t kInvalidClass = 0x80041010;          // WBEM_E_INVALID_CLASS
inline constexpr std::uint32_t kInvalidQuery = 0x80041017;          // WBEM_E_INVALID_QUERY
inline constexpr std::uint32_t kInvalidQueryType = 0x80041018;      // WBEM_E_INVALID_QUERY_TYPE
inline constexpr std::uint32_t kShuttingDown = 0x80041033;          // WBEM_E_SHUTTING_DOWN
inline constexpr std::uint32_t kNotSupported = 0x8004100C;          // WBEM_E_NOT_SUPPORTED
inline constexpr std::uint32_t kInvalidObjectPath = 0x8004103A;     // WBEM_E_INVALID_OBJECT_PATH
inline constexpr std::uint32_t kInvalidMethod = 0x8004102E;         // WBEM_E_INVALID_METHOD
inline constexpr std::uint32_t kTransportFailure = 0x80041015;      // WBEM_E_TRANSPORT_FAILURE
inline constexpr std::uint32_t kRpcServerUnavailable = 0x800706BA;  // HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)

inline constexpr std::uint32_t kFlagForwardOnly = 0x20;
inline constexpr std::uint32_t kFlagReturnImmediately = 0x10;
inline constexpr std::int32_t kInfinite = -1;
}  // namespace wbem

// CIMTYPE values; an array type is the element type with kCimFlagArray.
using CimType = std::uint16_t;
namespace cim {
inline constexpr CimType kSInt8 = 16;
inline constexpr CimType kUInt8 = 17;
inline constexpr CimType kSInt16 = 2;
inline constexpr CimType kUInt16 = 18;
inline constexpr CimType kSInt32 = 3;
inline constexpr CimType kUInt32 = 19;
inline constexpr CimType kSInt64 = 20;
inline constexpr CimType kUInt64 = 21;
inline constexpr CimType kReal32 = 4;
inline constexpr CimType kReal64 = 5;
inline constexpr CimType kBoolean = 11;
inline constexpr CimType kString = 8;
inline constexpr CimType kDateTime = 101;
inline constexpr CimType kReference = 102;
inline constexpr CimType kChar16 = 103;
inline constexpr CimType kObject = 13;
inline constexpr CimType kFlagArray = 0x2000;
}  // namespace cim

// VARTYPE values.
using VarType = std::uint16_t;
namespace vt {
inline constexpr VarType kEmpty = 0;
inline constexpr VarType kNull = 1;
inline constexpr VarType kI2 = 2;
inline constexpr VarType kI4 = 3;
inline constexpr VarType kR4 = 4;
inline constexpr VarType kR8 = 5;
inline constexpr VarType kDate = 7;
inline constexpr VarType kBstr = 8;
inline constexpr VarType kBool = 11;
inline constexpr VarType kUnknown = 13;
inline constexpr VarType kI1 = 16;
inline constexpr VarType kUi1 = 17;
inline constexpr VarType kUi2 = 18;
inline constexpr VarType kUi4 = 19;
inline constexpr VarType kI8 = 20;
inline constexpr VarType kUi8 = 21;
inline constexpr VarType kArray = 0x2000;
inline constexpr std::int16_t kVariantTrue = -1;
}  // namespace vt

// A VARIANT: integers keep their bits in `signed`/`unsigned` payloads (VT_BOOL as its raw
// 16-bit value), VT_BSTR as UTF-8 text, VT_ARRAY | t as the list of its elements (each of
// type t), VT_UNKNOWN as the embedded object's class name.
struct Variant {
  VarType type = vt::kEmpty;
  std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string, std::vector<Variant>> data;

  [[nodiscard]] static Variant empty() { return {}; }
  [[nodiscard]] static Variant null() { return Variant{vt::kNull, {}}; }
  [[nodiscard]] static Variant text(std::string s) { return Variant{vt::kBstr, std::move(s)}; }
  [[nodiscard]] static Variant signed_int(VarType t, std::int64_t v) { return Variant{t, v}; }
  [[nodiscard]] static Variant unsigned_int(VarType t, std::uint64_t v) { return Variant{t, v}; }
  [[nodiscard]] static Variant real(VarType t, double v) { return Variant{t, v}; }
  [[nodiscard]] static Variant boolean(bool b) { return Variant{vt::kBool, std::int64_t{b ? vt::kVariantTrue : 0}}; }
  [[nodiscard]] static Variant array(VarType element, std::vector<Variant> items) {
    return Variant{static_cast<VarType>(vt::kArray | element), std::move(items)};
  }
  friend bool operator==(const Variant&, const Variant&) = default;
};

struct WmiProperty {
  std::string name;
  Variant value;
  CimType cim_type = cim::kString;
  // A read of this property fails with this HRESULT (simulated faults).
  std::optional<HResult> read_error;
};

// IWbemClassObject, as a value. Query rows carry the system properties "__CLASS" and "__PATH".
class WmiObject {
 public:
  WmiObject() = default;
  WmiObject(std::string class_name, std::vector<WmiProperty> properties)
      : class_name_(std::move(class_name)), properties_(std::move(properties)) {}

  [[nodiscard]] const std::string& class_name() const { return class_name_; }
  // GetNames with WBEM_FLAG_NONSYSTEM_ONLY: every property not starting with "__".
  [[nodiscard]] std::vector<std::string> non_system_names() const;
  // Get: the value and its CIM type; WBEM_E_NOT_FOUND for an unknown name (names compare
  // without regard to ASCII case, as WMI does).
  [[nodiscard]] HResultOr<std::pair<Variant, CimType>> get(std::string_view name) const;

 private:
  std::string class_name_;
  std::vector<WmiProperty> properties_;
};

// IEnumWbemClassObject, forward-only.
class WmiEnumerator {
 public:
  virtual ~WmiEnumerator() = default;
  // Next object; nullopt when none is left (WBEM_S_FALSE).
  [[nodiscard]] virtual HResultOr<std::optional<WmiObject>> next(std::int32_t timeout_ms = wbem::kInfinite) = 0;
};

// IWbemServices of one namespace.
class WmiServices {
 public:
  virtual ~WmiServices() = default;
  // ExecQuery; `language` must be "WQL" (else WBEM_E_INVALID_QUERY_TYPE).
  [[nodiscard]] virtual HResultOr<std::unique_ptr<WmiEnumerator>> exec_query(std::string_view language,
                                                                             std::string_view query,
                                                                             std::uint32_t flags) = 0;
  // ExecMethod: `object_path` is a class name for a static method, or an instance's "__PATH"
  // (as a query returns it) for an instance method. The out-parameters object ("ReturnValue",
  // ...), or nullopt for a method that has none. WBEM_E_INVALID_METHOD for a method the class does
  // not have, WBEM_E_NOT_FOUND for an instance that does not exist.
  [[nodiscard]] virtual HResultOr<std::optional<WmiObject>> exec_method(std::string_view object_path,
                                                                        std::string_view method,
                                                                        const std::optional<WmiObject>& in_params) {
    (void)object_path, (void)method, (void)in_params;
    return std::unexpected(HResult{wbem::kNotSupported});
  }
};

// IWbemLocator (with the thread's COM set-up done on first use).
class WmiLocator {
 public:
  virtual ~WmiLocator() = default;
  // ConnectServer to `namespace_path` (e.g. "ROOT\\CIMV2") on the local machine.
  [[nodiscard]] virtual HResultOr<std::unique_ptr<WmiServices>> connect_server(std::string_view namespace_path) = 0;
};

}  // namespace vexa::platform

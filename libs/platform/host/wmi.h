#pragma once
// WMI on this machine: class instances kept as JSON files in the host root, one file per class,
// <root>/wmi/<namespace, one folder per part, lower case>/<Class>.json:
//
//   {"class": "Win32_OperatingSystem",
//    "properties": {"LastBootUpTime": "datetime", "Caption": "string", "Tags": "string[]"},
//    "instances": [{"LastBootUpTime": "20240501081530.500000+120", "Caption": "..."}]}
//
// Property types are the CIM type names (sint8 .. uint64, real32, real64, boolean, string,
// datetime, reference, char16, object; "[]" for arrays). A property an instance does not give is
// null. Every query reads the files afresh, so tests and other processes can change the
// classes between queries. Values reach the caller as Windows delivers them (CIM_UINT32 as
// VT_I4, 64-bit integers as text, CIM_UINT16 as VT_I4, CIM_SINT8 and CIM_CHAR16 as VT_I2, ...).
//
// ROOT\CIMV2 always exists; another namespace exists once a class was stored in it. A class
// without a file is WBEM_E_INVALID_CLASS. Faults (<root>/wmi/faults.json) make ConnectServer,
// ExecQuery, the enumerator's Next (after a number of rows) or one property's Get fail with an
// HRESULT, per class.
//
// `seed_wmi_from_host` writes the classes the inventory reads from this machine's own data
// (boot time from /proc/stat, the OS from /etc/os-release, the processor from /proc/cpuinfo and
// sysfs); it never replaces a class file that exists.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/platform/win_error.h"
#include "libs/platform/wmi.h"

namespace vexa::platform::host {

inline constexpr std::string_view kCimv2Namespace = "ROOT\\CIMV2";

// A method of a class: static (called on the class) or per instance. A call answers
// `return_value` (or the instance's own entry of `return_value_by_key`, by the value of the
// class's key property) in the out-parameter "ReturnValue", and when that is 0 writes `sets`
// (property -> value) into the instance, as Disable sets an adapter's State to 3.
struct WmiMethodData {
  std::string name;
  bool is_static = false;
  std::uint32_t return_value = 0;
  std::map<std::string, std::uint32_t> return_value_by_key;
  nlohmann::ordered_json sets = nlohmann::ordered_json::object();
};

struct WmiClassData {
  std::string name;
  std::vector<std::pair<std::string, CimType>> properties;  // declaration order
  std::vector<nlohmann::ordered_json> instances;            // objects: property -> value
  std::vector<WmiMethodData> methods;
  // The property whose value names an instance in its "__PATH" (Class.Key="value"); empty: the
  // first declared property.
  std::string key;
};

// One method call as the host recorded it (<root>/wmi/method_calls.jsonl, one JSON line each).
struct WmiMethodCall {
  std::string namespace_path;
  std::string class_name;
  std::string method;
  std::string object_path;  // the class name for a static call
  friend bool operator==(const WmiMethodCall&, const WmiMethodCall&) = default;
};

struct WmiFault {
  std::string operation;         // "ConnectServer", "ExecQuery", "Next", "Get", "ExecMethod"
  std::string class_name = "*";  // for ExecQuery, Next, Get and ExecMethod ("*": every class)
  std::uint32_t hresult = wbem::kFailed;
  std::uint32_t after_rows = 0;  // Next: rows delivered before the failure
  std::string property = "*";    // Get: the property whose read fails
};

// "uint32" -> CIM_UINT32, "string[]" -> CIM_STRING | CIM_FLAG_ARRAY; nullopt for unknown names.
[[nodiscard]] std::optional<CimType> cim_type_from_name(std::string_view name);
[[nodiscard]] std::string cim_type_name(CimType type);

// The VARIANT Windows delivers for a stored value of `type`; WBEM_E_TYPE_MISMATCH when the
// stored value does not fit the type.
[[nodiscard]] HResultOr<Variant> variant_for(const nlohmann::ordered_json& value, CimType type);

class HostWmi final : public WmiLocator {
 public:
  explicit HostWmi(std::filesystem::path root);

  HResultOr<std::unique_ptr<WmiServices>> connect_server(std::string_view namespace_path) override;

  // Stores a class with its instances, replacing the class file.
  [[nodiscard]] WinResult<void> set_class(std::string_view namespace_path, const WmiClassData& data);
  [[nodiscard]] WinResult<std::optional<WmiClassData>> read_class(std::string_view namespace_path,
                                                                  std::string_view class_name) const;
  [[nodiscard]] WinResult<void> remove_class(std::string_view namespace_path, std::string_view class_name);

  [[nodiscard]] WinResult<void> add_fault(const WmiFault& fault);
  [[nodiscard]] WinResult<void> clear_faults();
  [[nodiscard]] std::vector<WmiFault> faults() const;

  // Every method call so far, in order (across processes).
  [[nodiscard]] std::vector<WmiMethodCall> method_calls() const;
  // Sets what `method` of `class_name` answers: for every instance, or (with `key_value`) for
  // the one whose key property has that value.
  [[nodiscard]] WinResult<void> set_method_return_value(std::string_view namespace_path, std::string_view class_name,
                                                        std::string_view method, std::uint32_t return_value,
                                                        std::optional<std::string> key_value = std::nullopt);

  [[nodiscard]] std::filesystem::path namespace_folder(std::string_view namespace_path) const;

 private:
  std::filesystem::path root_;
};

inline constexpr std::string_view kStandardCimv2Namespace = "ROOT\\StandardCimv2";

// Writes Win32_OperatingSystem, Win32_Processor, Win32_ComputerSystemProduct (its UUID from the
// firmware's product_uuid when readable, else from /etc/machine-id), Win32_PhysicalMemory,
// Win32_PnPSignedDriver, Win32_ReliabilityRecords, Win32_NTLogEvent and Win32_Battery (one row per
// battery of /sys/class/power_supply) into ROOT\CIMV2, and
// MSFT_NetAdapter (one instance per interface of /sys/class/net but the loopback; a physical
// one has a device link; methods Restart, Disable (State 3) and Enable (State 2)) and
// MSFT_DNSClientCache (static Clear) into ROOT\StandardCimv2, where their files are missing.
// `sys_root`, `proc_root` and `etc_root` are "/sys", "/proc", "/etc" outside tests.
[[nodiscard]] WinResult<void> seed_wmi_from_host(const std::filesystem::path& root,
                                                 const std::filesystem::path& sys_root = "/sys",
                                                 const std::filesystem::path& proc_root = "/proc",
                                                 const std::filesystem::path& etc_root = "/etc");

// A CIM date-time text (yyyymmddHHMMSS.ffffff+uuu) of a Unix time in the given offset.
[[nodiscard]] std::string cim_datetime(std::int64_t unix_seconds, std::int32_t offset_minutes,
                                       std::uint32_t micros = 0);

}  // namespace vexa::platform::host

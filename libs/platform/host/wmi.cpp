/*
 * Answers WMI queries and method calls from JSON files under <root>/wmi, with one folder per
 * namespace and one file per class. A caller connects through HostWmi, receives a services object
 * bound to one namespace folder, and gets from a query an enumerator that already holds its rows.
 * Class files and the fault list are read again for each query or method call, so the files carry
 * the state between objects and processes. Faults listed there replace results with chosen error
 * codes. The last part seeds missing classes from the Linux machine's own files.
 */
#include "libs/platform/host/wmi.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <fmt/core.h>

#include "libs/platform/host/cpu_topology.h"
#include "libs/platform/host/linux_process.h"
#include "libs/platform/host/machine_sensors.h"
#include "libs/platform/host/os_release.h"
#include "libs/platform/host/wmi_wql.h"

namespace vexa::platform::host {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Both files sit directly in <root>/wmi, beside the namespace folders. The fault list is one JSON
// array that is rewritten as a whole; the call log gains one line per call.
constexpr const char* kFaultsFile = "faults.json";
constexpr const char* kMethodCallsFile = "method_calls.jsonl";

struct CimName {
  std::string_view name;
  CimType type;
};
// Read in both directions: by name when a class file is parsed, by type when one is written. A
// type name that is not in this table makes parse_class refuse the whole file.
constexpr CimName kCimNames[] = {
    {"sint8", cim::kSInt8},       {"uint8", cim::kUInt8},         {"sint16", cim::kSInt16},   {"uint16", cim::kUInt16},
    {"sint32", cim::kSInt32},     {"uint32", cim::kUInt32},       {"sint64", cim::kSInt64},   {"uint64", cim::kUInt64},
    {"real32", cim::kReal32},     {"real64", cim::kReal64},       {"boolean", cim::kBoolean}, {"string", cim::kString},
    {"datetime", cim::kDateTime}, {"reference", cim::kReference}, {"char16", cim::kChar16},   {"object", cim::kObject},
};

// Works byte by byte on a copy. The cast to unsigned char is needed because tolower is undefined
// for negative char values.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// Gives nullopt when the file cannot be opened. An empty file gives an empty text, so callers that
// need content have to check for that too.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a temporary file and renames it over the target, so a reader sees either the old text or
// the new one, not a half-written file. A folder that could not be created shows up as a failed
// stream, reported as access denied.
WinResult<void> write_atomically(const fs::path& target, const std::string& text) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one process, so two
  // writers of the same target do not share a temporary file. Staying in the target's folder keeps
  // the rename within one directory.
  const fs::path temp = target.parent_path() / (target.filename().string() + ".tmp." + std::to_string(::getpid()) +
                                                "." + std::to_string(counter++));
  {
    // The inner block closes the stream, and so flushes its buffer, before the rename below makes
    // the file visible under its real name.
    std::ofstream out(temp, std::ios::trunc);
    out << text;
    if (!out) return std::unexpected(WinError{win::kAccessDenied});
  }
  fs::rename(temp, target, ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  return {};
}

// Integers of a stored value: a JSON integer or a decimal text.
template <typename T>
std::optional<T> integer_of(const Json& v) {
  // Signed and unsigned storage are checked apart, so a number above INT64_MAX is not misread as
  // negative. For uint8, 255 passes while 256 and -1 give nullopt; a real number such as 3.0 is
  // refused too.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned()) {
      const auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
      return static_cast<T>(u);
    }
    const auto s = v.get<std::int64_t>();
    // The s > 0 test has to come before the cast: a negative value cast to unsigned would look
    // huge and be refused even for signed types.
    if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (s > 0 && static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
      return std::nullopt;
    return static_cast<T>(s);
  }
  // The whole text has to be a number within T's range: "42" passes, while "", " 42" and "42x" are
  // refused.
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    T out{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && p == s.data() + s.size() && !s.empty()) return out;
  }
  return std::nullopt;
}

// Converts one stored value to the variant form of its CIM type. Null is accepted for any type. A
// value that does not fit leaves the switch through break and ends as a type mismatch. Array types
// are not handled here; variant_for takes them apart first.
HResultOr<Variant> scalar_variant(const Json& v, CimType type) {
  const HResult mismatch{wbem::kTypeMismatch};
  if (v.is_null()) return Variant::null();
  switch (type) {
    case cim::kSInt8:
      if (auto i = integer_of<std::int8_t>(v)) return Variant::signed_int(vt::kI2, *i);
      break;
    case cim::kUInt8:
      if (auto i = integer_of<std::uint8_t>(v)) return Variant::unsigned_int(vt::kUi1, *i);
      break;
    case cim::kSInt16:
      if (auto i = integer_of<std::int16_t>(v)) return Variant::signed_int(vt::kI2, *i);
      break;
    case cim::kUInt16:
      // A signed 16-bit variant could not hold the upper half of this range, so the value travels
      // in 32 bits and 65535 stays 65535.
      if (auto i = integer_of<std::uint16_t>(v)) return Variant::signed_int(vt::kI4, *i);
      break;
    case cim::kSInt32:
      if (auto i = integer_of<std::int32_t>(v)) return Variant::signed_int(vt::kI4, *i);
      break;
    // For example 4294967295 is delivered as -1, so a reader has to cast the number back to
    // unsigned.
    case cim::kUInt32:
      // Windows delivers CIM_UINT32 in a VT_I4: the bits, read as signed.
      if (auto i = integer_of<std::uint32_t>(v)) return Variant::signed_int(vt::kI4, static_cast<std::int32_t>(*i));
      break;
    case cim::kSInt64:
      // 64-bit integers travel as decimal text, but only after the range check, so text that is
      // not a number is refused here as well.
      if (auto i = integer_of<std::int64_t>(v)) return Variant::text(std::to_string(*i));
      break;
    case cim::kUInt64:
      if (auto i = integer_of<std::uint64_t>(v)) return Variant::text(std::to_string(*i));
      break;
    case cim::kReal32:
      // Whole JSON numbers are accepted and become reals, so 3 gives 3.0. Unlike for the integer
      // types, a number stored as text is a mismatch.
      if (v.is_number()) return Variant::real(vt::kR4, static_cast<float>(v.get<double>()));
      break;
    case cim::kReal64:
      if (v.is_number()) return Variant::real(vt::kR8, v.get<double>());
      break;
    case cim::kBoolean:
      if (v.is_boolean()) return Variant::boolean(v.get<bool>());
      break;
    case cim::kChar16:
      if (v.is_string()) {
        // Only a text of one byte is accepted: "A" gives 65, while a character that takes several
        // UTF-8 bytes is a mismatch. A number above 32767 keeps its bits and reads as negative, so
        // 65535 gives -1.
        const std::string s = v.get<std::string>();
        if (s.size() == 1) return Variant::signed_int(vt::kI2, static_cast<unsigned char>(s[0]));
      } else if (auto i = integer_of<std::uint16_t>(v)) {
        return Variant::signed_int(vt::kI2, static_cast<std::int16_t>(*i));
      }
      break;
    case cim::kObject:
      // Only a class name is kept of an embedded object, "Object" when it names none; its other
      // members are dropped.
      if (v.is_object()) return Variant{vt::kUnknown, v.value("class", std::string("Object"))};
      if (v.is_string()) return Variant{vt::kUnknown, v.get<std::string>()};
      break;
    case cim::kString:
    case cim::kDateTime:
    case cim::kReference:
      if (v.is_string()) return Variant::text(v.get<std::string>());
      break;
    default: break;
  }
  return std::unexpected(mismatch);
}

// Has to agree with scalar_variant, because the array is labelled with this type while its items
// come from there. The 64-bit integers fall into the default together with strings, datetimes and
// references, since all of them are carried as text.
VarType element_vartype(CimType element) {
  switch (element) {
    case cim::kSInt8:
    case cim::kSInt16:
    case cim::kChar16: return vt::kI2;
    case cim::kUInt8: return vt::kUi1;
    case cim::kUInt16:
    case cim::kSInt32:
    case cim::kUInt32: return vt::kI4;
    case cim::kReal32: return vt::kR4;
    case cim::kReal64: return vt::kR8;
    case cim::kBoolean: return vt::kBool;
    case cim::kObject: return vt::kUnknown;
    default: return vt::kBstr;
  }
}

// "class" and "properties" are required; the other members have defaults. The JSON library throws
// on bad syntax, a missing required member or a wrong type, and the catch turns these into
// nullopt, so callers only check for an empty result.
std::optional<WmiClassData> parse_class(const std::string& text) {
  try {
    const Json j = Json::parse(text);
    WmiClassData data;
    data.name = j.at("class").get<std::string>();
    // The ordered JSON type keeps the file's order of properties. That order counts: the first
    // property serves as the key when none is named, and a query for all properties returns them
    // in this order.
    for (const auto& [name, type_name] : j.at("properties").items()) {
      auto type = cim_type_from_name(type_name.get<std::string>());
      if (!type) return std::nullopt;
      data.properties.emplace_back(name, *type);
    }
    for (const auto& inst : j.value("instances", Json::array())) {
      if (!inst.is_object()) return std::nullopt;
      data.instances.push_back(inst);
    }
    data.key = j.value("key", std::string());
    const Json methods = j.value("methods", Json::object());
    for (const auto& [name, m] : methods.items()) {
      WmiMethodData method;
      method.name = name;
      method.is_static = m.value("static", false);
      method.return_value = m.value<std::uint32_t>("return_value", 0);
      // Values per key take precedence over the general return value in exec_method; the keys are
      // compared with the key text of the object path.
      const Json by_key = m.value("return_value_by_key", Json::object());
      for (const auto& [key, value] : by_key.items()) method.return_value_by_key[key] = value.get<std::uint32_t>();
      method.sets = m.value("sets", Json::object());
      data.methods.push_back(std::move(method));
    }
    return data;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Tries the exact spelling first and scans the folder only when that fails, so differently cased
// names still find their class. A folder that does not exist leaves the scan empty and gives
// nullopt.
std::optional<fs::path> find_class_file(const fs::path& folder, std::string_view class_name) {
  std::error_code ec;
  const fs::path exact = folder / (std::string(class_name) + ".json");
  if (fs::exists(exact, ec)) return exact;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const auto name = entry.path().filename().string();
    // The 5 is the length of ".json", so "MSFT_NetAdapter.json" is compared as "MSFT_NetAdapter"
    // and matches "msft_netadapter".
    if (name.ends_with(".json") && iequals(name.substr(0, name.size() - 5), class_name)) return entry.path();
  }
  return std::nullopt;
}

// Counterpart of parse_class. An empty key, method list or set of changes is left out, and
// parse_class fills in the same empty defaults when it reads the file again. A new field has to be
// added in both functions or it is lost at the next rewrite.
Json class_json(const WmiClassData& data) {
  Json j;
  j["class"] = data.name;
  if (!data.key.empty()) j["key"] = data.key;
  j["properties"] = Json::object();
  for (const auto& [name, type] : data.properties) j["properties"][name] = cim_type_name(type);
  j["instances"] = Json::array();
  for (const auto& inst : data.instances) j["instances"].push_back(inst);
  if (!data.methods.empty()) {
    j["methods"] = Json::object();
    for (const auto& m : data.methods) {
      Json method{{"static", m.is_static}, {"return_value", m.return_value}};
      if (!m.return_value_by_key.empty()) {
        method["return_value_by_key"] = Json::object();
        for (const auto& [key, value] : m.return_value_by_key) method["return_value_by_key"][key] = value;
      }
      if (!m.sets.empty()) method["sets"] = m.sets;
      j["methods"][m.name] = std::move(method);
    }
  }
  return j;
}

std::string computer_name() {
  // The buffer starts zeroed and its last byte is withheld from the call, so the text is
  // terminated even when a long name is cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "LOCALHOST";
  std::string out(host);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The result is empty only when the class names no key and declares no properties.
std::string key_property(const WmiClassData& data) {
  if (!data.key.empty()) return data.key;
  return data.properties.empty() ? std::string() : data.properties.front().first;
}

// The key value of an instance as text (a text as it stands, anything else as JSON).
std::string key_text(const Json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// Puts a backslash before each backslash and quote, so a"b becomes a\"b. parse_object_path undoes
// this, so the two have to change together.
std::string escape_path_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// \\COMPUTER\ROOT\StandardCimv2:MSFT_NetAdapter.DeviceID="{...}"
std::string instance_path(std::string_view namespace_path, const WmiClassData& data, const Json& instance) {
  // The key's name is matched without regard to case. An instance that lacks its key still gets a
  // path, with an empty value between the quotes.
  const auto key = key_property(data);
  std::string value;
  for (const auto& [k, v] : instance.items())
    if (iequals(k, key)) value = key_text(v);
  return fmt::format("\\\\{}\\{}:{}.{}=\"{}\"", computer_name(), namespace_path, data.name, key,
                     escape_path_value(value));
}

// Whether key_value is set decides between class and instance, not whether it has text: a path
// ending in Key="" names an instance whose key is empty.
struct ObjectPath {
  std::string class_name;
  std::optional<std::string> key_value;  // unset: the class itself
};

// "[\\\\server\\namespace:]Class[.Key="value"]"; the key's name is not checked against the class.
std::optional<ObjectPath> parse_object_path(std::string_view path) {
  if (const auto colon = path.find(':'); colon != std::string_view::npos) path.remove_prefix(colon + 1);
  const auto dot = path.find('.');
  ObjectPath out;
  // Without a dot the position is npos and substr takes everything, so "MSFT_DNSClientCache"
  // yields the class name with no key.
  out.class_name = std::string(path.substr(0, dot));
  if (out.class_name.empty()) return std::nullopt;
  if (dot == std::string_view::npos) return out;
  const auto eq = path.find('=', dot);
  if (eq == std::string_view::npos || eq + 1 >= path.size()) return std::nullopt;
  std::string_view value = path.substr(eq + 1);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
  value = value.substr(1, value.size() - 2);
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Skips a backslash and keeps the character after it as it stands. A backslash at the very end
    // has nothing to escape and is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    unescaped.push_back(value[i]);
  }
  out.key_value = std::move(unescaped);
  return out;
}

// No file means no faults. The list is loaded anew by each operation, so a fault that is added or
// cleared takes effect with the next one. An entry needs "operation" and "hresult"; without a
// class or property it applies to all of them.
std::vector<WmiFault> load_faults(const fs::path& root) {
  std::vector<WmiFault> out;
  auto text = read_text(root / "wmi" / kFaultsFile);
  if (!text) return out;
  try {
    for (const auto& f : Json::parse(*text)) {
      WmiFault fault;
      fault.operation = f.at("operation").get<std::string>();
      fault.class_name = f.value("class", std::string("*"));
      fault.hresult = f.at("hresult").get<std::uint32_t>();
      fault.after_rows = f.value<std::uint32_t>("after_rows", 0);
      fault.property = f.value("property", std::string("*"));
      out.push_back(std::move(fault));
    }
  } catch (const std::exception&) {
    // A broken fault file injects nothing.
  }
  return out;
}

// The first match wins, so the order in the file matters. The result points into the given vector,
// which has to outlive its use; callers therefore keep the loaded list in a local variable. The
// property is compared for "Get" only.
const WmiFault* find_fault(const std::vector<WmiFault>& faults, std::string_view operation, std::string_view class_name,
                           std::string_view property = "*") {
  for (const auto& f : faults) {
    if (f.operation != operation) continue;
    // The wildcard counts on the fault's side only. connect_server asks with "*" as the class, so
    // a ConnectServer fault has to carry "*" itself to match.
    if (f.class_name != "*" && !iequals(f.class_name, class_name)) continue;
    if (operation == "Get" && f.property != "*" && !iequals(f.property, property)) continue;
    return &f;
  }
  return nullptr;
}

// Hands out rows that were built in advance, which is why the timeout has no use. Each row is
// moved out, so the sequence can be walked only once.
class HostEnumerator final : public WmiEnumerator {
 public:
  HostEnumerator(std::vector<WmiObject> rows, std::optional<std::pair<std::size_t, HResult>> fail_at)
      : rows_(std::move(rows)), fail_at_(fail_at) {}

  HResultOr<std::optional<WmiObject>> next(std::int32_t /*timeout_ms*/) override {
    // Checked before the end of the rows. With five rows and a failure after 2, two rows come out
    // and later calls keep failing, since next_ no longer moves. With exactly two rows the error
    // takes the place of the end; a position beyond the row count is not reached.
    if (fail_at_ && next_ >= fail_at_->first) return std::unexpected(fail_at_->second);
    if (next_ >= rows_.size()) return std::optional<WmiObject>{};
    return std::optional<WmiObject>{std::move(rows_[next_++])};
  }

 private:
  std::vector<WmiObject> rows_;
  std::optional<std::pair<std::size_t, HResult>> fail_at_;
  std::size_t next_ = 0;
};

// One connection to one namespace. folder_ locates the class files, while namespace_path_ keeps
// the caller's spelling for object paths and the call log. Faults and the log hang on root_ and
// are therefore shared by all namespaces.
class HostServices final : public WmiServices {
 public:
  HostServices(const HostWmi& wmi, fs::path root, fs::path folder, std::string namespace_path)
      : wmi_(wmi), root_(std::move(root)), folder_(std::move(folder)), namespace_path_(std::move(namespace_path)) {}

  // Checks the path, injected faults, the class, the method and then the instance. Only a call
  // that passes them all is logged and may change the class file. Input parameters are ignored.
  HResultOr<std::optional<WmiObject>> exec_method(std::string_view object_path, std::string_view method,
                                                  const std::optional<WmiObject>& /*in_params*/) override {
    auto path = parse_object_path(object_path);
    if (!path) return std::unexpected(HResult{wbem::kInvalidObjectPath});
    const auto faults = load_faults(root_);
    if (auto* f = find_fault(faults, "ExecMethod", path->class_name)) return std::unexpected(HResult{f->hresult});
    auto file = find_class_file(folder_, path->class_name);
    if (!file) return std::unexpected(HResult{wbem::kInvalidClass});
    auto text = read_text(*file);
    auto data = text ? parse_class(*text) : std::nullopt;
    if (!data) return std::unexpected(HResult{wbem::kFailed});
    auto m = std::find_if(data->methods.begin(), data->methods.end(),
                          [&](const WmiMethodData& d) { return iequals(d.name, method); });
    if (m == data->methods.end()) return std::unexpected(HResult{wbem::kInvalidMethod});
    // Equality catches both misuses: a static method called on an instance (true and true) and an
    // instance method called on the bare class (false and false).
    if (m->is_static == path->key_value.has_value()) return std::unexpected(HResult{wbem::kInvalidMethod});

    std::uint32_t return_value = m->return_value;
    // Points into data->instances, so a change made through it is part of what class_json writes
    // below. The vector must not grow while the pointer is in use.
    Json* instance = nullptr;
    if (path->key_value) {
      const auto key = key_property(*data);
      // The property name is compared without regard to case, but the value has to match exactly.
      // A numeric key is compared by its JSON text, so a stored 5 matches the path value "5".
      for (auto& inst : data->instances)
        for (const auto& [k, v] : inst.items())
          if (iequals(k, key) && key_text(v) == *path->key_value) instance = &inst;
      if (instance == nullptr) return std::unexpected(HResult{wbem::kNotFound});
      if (auto it = m->return_value_by_key.find(*path->key_value); it != m->return_value_by_key.end())
        return_value = it->second;
    }
    // Logged before the effects, so a call that is set up to return an error code is recorded as
    // well.
    record_call(data->name, m->name, std::string(object_path));
    // Changes are stored only for an instance call that returns 0. For a seeded adapter "Disable"
    // writes State 3 into the class file and the next query sees it; with a return value of 5 the
    // file stays untouched.
    if (instance != nullptr && return_value == 0 && !m->sets.empty()) {
      for (const auto& [k, v] : m->sets.items()) (*instance)[k] = v;
      if (!write_atomically(*file, class_json(*data).dump(2) + "\n")) return std::unexpected(HResult{wbem::kFailed});
    }
    return std::optional<WmiObject>(
        WmiObject("__PARAMETERS",
                  {WmiProperty{"ReturnValue", Variant::signed_int(vt::kI4, static_cast<std::int32_t>(return_value)),
                               cim::kUInt32, std::nullopt}}));
  }

  // Resolves the class, the selected properties and the filter, then builds all rows before
  // returning. Later changes to the class file therefore do not reach an enumerator that was
  // already handed out.
  HResultOr<std::unique_ptr<WmiEnumerator>> exec_query(std::string_view language, std::string_view query,
                                                       std::uint32_t /*flags*/) override {
    if (!iequals(language, "WQL")) return std::unexpected(HResult{wbem::kInvalidQueryType});
    auto parsed = parse_wql(query);
    if (!parsed) return std::unexpected(parsed.error());
    const auto faults = load_faults(root_);
    if (auto* f = find_fault(faults, "ExecQuery", parsed->class_name)) return std::unexpected(HResult{f->hresult});

    auto file = find_class_file(folder_, parsed->class_name);
    if (!file) return std::unexpected(HResult{wbem::kInvalidClass});
    auto text = read_text(*file);
    auto data = text ? parse_class(*text) : std::nullopt;
    if (!data) return std::unexpected(HResult{wbem::kFailed});

    // Returns the declared entry rather than a yes or no, so result properties carry the class's
    // spelling and type even when the query is cased differently. The pointers lead into
    // data->properties, which must stay unchanged while they are used.
    auto declared = [&](std::string_view name) -> const std::pair<std::string, CimType>* {
      for (const auto& p : data->properties)
        if (iequals(p.first, name)) return &p;
      return nullptr;
    };
    std::vector<const std::pair<std::string, CimType>*> selected;
    // An empty list from the parser selects all declared properties. A named property the class
    // does not declare fails the whole query, even when there are no instances.
    if (parsed->properties.empty()) {
      for (const auto& p : data->properties) selected.push_back(&p);
    } else {
      for (const auto& name : parsed->properties) {
        const auto* p = declared(name);
        if (p == nullptr) return std::unexpected(HResult{wbem::kInvalidQuery});
        selected.push_back(p);
      }
    }

    // value_of returns a reference, so a property the instance does not store needs a null object
    // that outlives the call.
    static const Json kNull;
    std::vector<WmiObject> rows;
    for (const auto& inst : data->instances) {
      auto value_of = [&](const std::string& name) -> const Json& {
        for (const auto& [k, v] : inst.items())
          if (iequals(k, name)) return v;
        return kNull;
      };
      if (parsed->where) {
        // An error from the filter ends the whole query, while a plain mismatch only skips this
        // instance. Stored values are passed with their declared type; a name the class does not
        // declare is passed as nullopt.
        auto matched =
            wql_matches(*parsed->where, [&](std::string_view name) -> std::optional<std::pair<const Json*, CimType>> {
              const auto* p = declared(name);
              if (p == nullptr) return std::nullopt;
              return std::pair{&value_of(p->first), p->second};
            });
        if (!matched) return std::unexpected(matched.error());
        if (!*matched) continue;
      }
      std::vector<WmiProperty> props;
      // The two system properties lead each row, even when the query did not select them. The text
      // in __PATH has the form exec_method accepts, so a caller can pass it back to act on this
      // instance.
      props.push_back(WmiProperty{"__CLASS", Variant::text(data->name), cim::kString, std::nullopt});
      props.push_back(WmiProperty{"__PATH", Variant::text(instance_path(namespace_path_, *data, inst)), cim::kString,
                                  std::nullopt});
      for (const auto* p : selected) {
        WmiProperty prop{p->first, Variant::null(), p->second, std::nullopt};
        // A stored value that does not fit its declared type spoils only this property: it stays
        // null with a read error, and the rest of the row remains usable.
        auto v = variant_for(value_of(p->first), p->second);
        if (v) {
          prop.value = std::move(*v);
        } else {
          prop.read_error = v.error();
        }
        // Applied after the conversion, so an injected error replaces a conversion error. The
        // converted value stays in the property beside the error.
        if (auto* f = find_fault(faults, "Get", data->name, p->first)) prop.read_error = HResult{f->hresult};
        props.push_back(std::move(prop));
      }
      rows.emplace_back(data->name, std::move(props));
    }
    std::optional<std::pair<std::size_t, HResult>> fail_at;
    if (auto* f = find_fault(faults, "Next", data->name))
      fail_at = std::pair{std::size_t{f->after_rows}, HResult{f->hresult}};
    return std::make_unique<HostEnumerator>(std::move(rows), fail_at);
  }

 private:
  // Logging is best effort: when the file cannot be opened the call is simply not recorded, and
  // the method's result does not change.
  void record_call(std::string_view class_name, std::string_view method, std::string object_path) {
    std::error_code ec;
    fs::create_directories(root_ / "wmi", ec);
    const Json line{
        {"namespace", namespace_path_}, {"class", class_name}, {"method", method}, {"path", std::move(object_path)}};
    // One write of one line; O_APPEND keeps lines of several processes whole.
    const std::string text = line.dump() + "\n";
    std::FILE* f = std::fopen((root_ / "wmi" / kMethodCallsFile).c_str(), "a");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  [[maybe_unused]] const HostWmi& wmi_;
  fs::path root_;
  fs::path folder_;
  std::string namespace_path_;
};

}  // namespace

// Removes the "[]" suffix first and joins its flag to the element type, so "uint16[]" gives
// kUInt16 with kFlagArray. Names are compared with regard to case, so "UINT16" gives nullopt.
std::optional<CimType> cim_type_from_name(std::string_view name) {
  CimType flag = 0;
  if (name.ends_with("[]")) {
    flag = cim::kFlagArray;
    name.remove_suffix(2);
  }
  for (const auto& n : kCimNames)
    if (n.name == name) return static_cast<CimType>(n.type | flag);
  return std::nullopt;
}

// Counterpart of cim_type_from_name: the array flag is masked off for the lookup and returns as
// the "[]" suffix.
std::string cim_type_name(CimType type) {
  const bool array = (type & cim::kFlagArray) != 0;
  const CimType base = static_cast<CimType>(type & ~cim::kFlagArray);
  for (const auto& n : kCimNames)
    if (n.type == base) return std::string(n.name) + (array ? "[]" : "");
  return "unknown";
}

// A null value is valid for array types as well and is settled before the check that an array is
// stored. An empty array stays an array with no items and does not become null.
HResultOr<Variant> variant_for(const Json& value, CimType type) {
  if (value.is_null()) return Variant::null();
  if ((type & cim::kFlagArray) == 0) return scalar_variant(value, type);
  if (!value.is_array()) return std::unexpected(HResult{wbem::kTypeMismatch});
  const CimType element = static_cast<CimType>(type & ~cim::kFlagArray);
  std::vector<Variant> items;
  for (const auto& item : value) {
    auto v = scalar_variant(item, element);
    // Null is accepted as a whole value but not as an array item: [1, null] is a mismatch. One bad
    // item fails the entire array.
    if (!v || v->type == vt::kNull) return std::unexpected(HResult{wbem::kTypeMismatch});
    items.push_back(std::move(*v));
  }
  return Variant::array(element_vartype(element), std::move(items));
}

HostWmi::HostWmi(fs::path root) : root_(std::move(root)) {}

// Accepts both kinds of slash, drops empty parts and lowers the case, so different spellings lead
// to one folder: ROOT\StandardCimv2 becomes <root>/wmi/root/standardcimv2.
fs::path HostWmi::namespace_folder(std::string_view namespace_path) const {
  fs::path folder = root_ / "wmi";
  std::string part;
  for (char c : namespace_path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) folder /= lower(part);
      part.clear();
    } else {
      part.push_back(c);
    }
  }
  if (!part.empty()) folder /= lower(part);
  return folder;
}

HResultOr<std::unique_ptr<WmiServices>> HostWmi::connect_server(std::string_view namespace_path) {
  const auto faults = load_faults(root_);
  if (auto* f = find_fault(faults, "ConnectServer", "*")) return std::unexpected(HResult{f->hresult});
  const fs::path folder = namespace_folder(namespace_path);
  std::error_code ec;
  // The default namespace is accepted even before its folder exists; queries there then report an
  // invalid class. Other namespaces exist only once a folder was made for them, which set_class
  // does on its first write.
  if (!iequals(namespace_path, kCimv2Namespace) && !fs::is_directory(folder, ec))
    return std::unexpected(HResult{wbem::kInvalidNamespace});
  return std::make_unique<HostServices>(*this, root_, folder, std::string(namespace_path));
}

WinResult<void> HostWmi::set_class(std::string_view namespace_path, const WmiClassData& data) {
  const Json j = class_json(data);
  const fs::path folder = namespace_folder(namespace_path);
  // Removes a file whose name differs only in case. Otherwise two files would describe one class,
  // and the spelling used in a query would decide which one is read.
  if (auto existing = find_class_file(folder, data.name); existing && existing->filename() != data.name + ".json") {
    std::error_code ec;
    fs::remove(*existing, ec);
  }
  return write_atomically(folder / (data.name + ".json"), j.dump(2) + "\n");
}

// Three outcomes have to be told apart: an empty optional when the class does not exist, access
// denied when its file cannot be read, and invalid data when it cannot be parsed. Callers need to
// test both the result and the optional inside.
WinResult<std::optional<WmiClassData>> HostWmi::read_class(std::string_view namespace_path,
                                                           std::string_view class_name) const {
  auto file = find_class_file(namespace_folder(namespace_path), class_name);
  if (!file) return std::optional<WmiClassData>{};
  auto text = read_text(*file);
  if (!text) return std::unexpected(WinError{win::kAccessDenied});
  auto data = parse_class(*text);
  if (!data) return std::unexpected(WinError{win::kInvalidData});
  return data;
}

// An absent class is an error here, unlike in read_class, where it is a normal empty result.
WinResult<void> HostWmi::remove_class(std::string_view namespace_path, std::string_view class_name) {
  auto file = find_class_file(namespace_folder(namespace_path), class_name);
  if (!file) return std::unexpected(WinError{win::kFileNotFound});
  std::error_code ec;
  fs::remove(*file, ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  return {};
}

std::vector<WmiFault> HostWmi::faults() const { return load_faults(root_); }

// Returns the calls in the order they were logged, for all namespaces together. A missing log
// gives an empty list, and a bad line is skipped without losing those after it.
std::vector<WmiMethodCall> HostWmi::method_calls() const {
  std::vector<WmiMethodCall> out;
  std::ifstream in(root_ / "wmi" / kMethodCallsFile);
  std::string line;
  while (std::getline(in, line)) {
    try {
      const Json j = Json::parse(line);
      out.push_back({j.at("namespace").get<std::string>(), j.at("class").get<std::string>(),
                     j.at("method").get<std::string>(), j.at("path").get<std::string>()});
    } catch (const std::exception&) {
      // A line cut short by a crash is not a call.
    }
  }
  return out;
}

// Reads the class, changes one method and writes the class back as a whole. With a key the value
// holds for that instance only; without one it becomes the general value, and values already set
// per key still win. A missing class and a missing method give the same error.
WinResult<void> HostWmi::set_method_return_value(std::string_view namespace_path, std::string_view class_name,
                                                 std::string_view method, std::uint32_t return_value,
                                                 std::optional<std::string> key_value) {
  auto data = read_class(namespace_path, class_name);
  if (!data) return std::unexpected(data.error());
  if (!*data) return std::unexpected(WinError{win::kFileNotFound});
  auto& methods = (*data)->methods;
  auto m =
      std::find_if(methods.begin(), methods.end(), [&](const WmiMethodData& d) { return iequals(d.name, method); });
  if (m == methods.end()) return std::unexpected(WinError{win::kFileNotFound});
  if (key_value)
    m->return_value_by_key[*key_value] = return_value;
  else
    m->return_value = return_value;
  return set_class(namespace_path, **data);
}

// Loads the present list, appends the new fault and rewrites the file, with defaults filled in for
// the older entries. As the new one goes last, an earlier fault that matches the same operation
// still wins.
WinResult<void> HostWmi::add_fault(const WmiFault& fault) {
  Json list = Json::array();
  for (const auto& f : load_faults(root_))
    list.push_back(Json{{"operation", f.operation},
                        {"class", f.class_name},
                        {"hresult", f.hresult},
                        {"after_rows", f.after_rows},
                        {"property", f.property}});
  list.push_back(Json{{"operation", fault.operation},
                      {"class", fault.class_name},
                      {"hresult", fault.hresult},
                      {"after_rows", fault.after_rows},
                      {"property", fault.property}});
  return write_atomically(root_ / "wmi" / kFaultsFile, list.dump(2) + "\n");
}

WinResult<void> HostWmi::clear_faults() {
  std::error_code ec;
  // Removing a file that does not exist sets no error, so clearing an empty list succeeds.
  fs::remove(root_ / "wmi" / kFaultsFile, ec);
  if (ec) return std::unexpected(WinError{win::kAccessDenied});
  return {};
}

// Adds the offset first and then formats with gmtime_r, so the machine's own time zone has no
// influence. Zero seconds with an offset of 60 gives "19700101010000.000000+060"; with -300 it
// gives "19691231190000.000000-300". micros has to stay below 1000000 to keep the six-digit field.
std::string cim_datetime(std::int64_t unix_seconds, std::int32_t offset_minutes, std::uint32_t micros) {
  const std::time_t local = static_cast<std::time_t>(unix_seconds + std::int64_t{offset_minutes} * 60);
  std::tm tm{};
  ::gmtime_r(&local, &tm);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.{:06}{}{:03}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros, offset_minutes < 0 ? '-' : '+',
                     offset_minutes < 0 ? -offset_minutes : offset_minutes);
}

// ---- seeding from this machine ----
namespace {

// "key : value" lines of the first processor in /proc/cpuinfo.
std::map<std::string, std::string> read_cpuinfo(const fs::path& proc_root) {
  std::map<std::string, std::string> out;
  auto text = read_text(proc_root / "cpuinfo");
  if (!text) return out;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // A blank line ends the block of the first processor, so the others are not read.
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto trim = [](std::string s) {
      while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
      std::size_t i = 0;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      return s.substr(i);
    };
    // emplace keeps the first value of a repeated key. Trimming removes the tabs before the colon,
    // so lookups can use plain names such as "model name".
    out.emplace(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return out;
}

// Gives the offset in force at the given moment, so daylight saving time counts as it was then and
// not as it is now. tm_gmtoff is in seconds east of UTC: 7200 gives 120.
std::int32_t local_offset_minutes(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return static_cast<std::int32_t>(tm.tm_gmtoff / 60);
}

// Sum in KiB of the distinct caches of one level (Windows reports L2/L3 per package in KB).
// The summed size, in KiB, of every distinct cache at `level`, from the same topology the processor
// information facility reports (which falls back to the processor's own description).
std::uint32_t cache_kib(const std::optional<ProcessorTopologyModel>& topology, unsigned level) {
  // Without a topology the size is 0. Two level 2 caches of 1 MiB each give 2048; the sum is kept
  // in 64 bits and capped at the largest 32-bit value.
  if (!topology) return 0;
  std::uint64_t total = 0;
  for (const auto& cache : topology->caches)
    if (cache.level == level) total += cache.size_bytes / 1024;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

// The machine's hardware UUID as Windows prints it (upper case, 8-4-4-4-12): the firmware's
// product UUID when this user may read it (root only on most systems), else one derived from the
// installation's machine id, so every machine has a stable identifier.
std::optional<std::string> machine_uuid(const fs::path& sys_root, const fs::path& etc_root) {
  // Drops hyphens and white space and raises the case. Any other character makes the result empty,
  // so the length check below turns to the next source.
  auto hex_digits = [](std::string_view text) {
    std::string digits;
    for (char c : text)
      if (std::isxdigit(static_cast<unsigned char>(c)))
        digits.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
      else if (c != '-' && !std::isspace(static_cast<unsigned char>(c)))
        return std::string();
    return digits;
  };
  std::string digits;
  if (auto product = read_text(sys_root / "class/dmi/id/product_uuid")) digits = hex_digits(*product);
  // Exactly 32 digits count as an identifier. An unreadable or malformed product UUID leads to the
  // machine id, and when that fails too the result is nullopt.
  if (digits.size() != 32)
    if (auto id = read_text(etc_root / "machine-id")) digits = hex_digits(*id);
  if (digits.size() != 32) return std::nullopt;
  // Cuts the digits into 8, 4, 4, 4 and 12: 0123456789ABCDEF0123456789ABCDEF becomes
  // 01234567-89AB-CDEF-0123-456789ABCDEF.
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

WinResult<void> seed_class(HostWmi& wmi, WmiClassData data, std::string_view namespace_path = kCimv2Namespace) {
  // A class that can already be read is kept, so repeated seeding does not undo values changed
  // since. An absent class is written, and so is one whose file cannot be read or parsed.
  auto existing = wmi.read_class(namespace_path, data.name);
  if (existing && existing->has_value()) return {};
  return wmi.set_class(namespace_path, data);
}

// A stable adapter GUID made from the interface name (FNV-1a, twice).
std::string adapter_guid(std::string_view name) {
  // The GUID serves as DeviceID, the key in object paths, so the same interface name has to give
  // the same text on each run. The added 1 in the second hash makes the two develop differently
  // over the same bytes.
  std::uint64_t a = 0xcbf29ce484222325ULL;
  std::uint64_t b = 0x84222325cbf29ce4ULL;
  for (unsigned char c : name) {
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0x100000001b3ULL + 1;
  }
  // The first three groups are the 64 bits of a (32, 16 and 16), the last two the 64 bits of b (16
  // and 48), so both hashes are used in full.
  return fmt::format("{{{:08X}-{:04X}-{:04X}-{:04X}-{:012X}}}", static_cast<std::uint32_t>(a >> 32),
                     static_cast<std::uint32_t>((a >> 16) & 0xFFFF), static_cast<std::uint32_t>(a & 0xFFFF),
                     static_cast<std::uint32_t>(b >> 48), b & 0xFFFFFFFFFFFFULL);
}

// MSFT_NetAdapter from the machine's interfaces: a device link marks hardware with a connector;
// State 2 (started) unless the interface is administratively down (3, disabled).
// One Win32_Battery row per power supply of type "Battery" (its model name, else its folder name).
WmiClassData batteries(const fs::path& sys_root) {
  WmiClassData data{"Win32_Battery", {{"DeviceID", cim::kString}, {"Name", cim::kString}}, {}};
  std::error_code ec;
  std::vector<fs::path> supplies;
  for (const auto& entry : fs::directory_iterator(sys_root / "class" / "power_supply", ec))
    supplies.push_back(entry.path());
  // Directory order is unspecified; sorting keeps the order of the instances stable between runs.
  std::sort(supplies.begin(), supplies.end());
  for (const auto& path : supplies) {
    auto type = read_text(path / "type");
    // Compares only the beginning because the text read from sysfs ends with a line break.
    // Supplies of another type, such as mains adapters, are skipped.
    if (!type || !type->starts_with("Battery")) continue;
    auto model = read_text(path / "model_name");
    std::string name = model ? std::string(model->substr(0, model->find('\n'))) : std::string();
    if (name.empty()) name = path.filename().string();
    data.instances.push_back(Json{{"DeviceID", path.filename().string()}, {"Name", name}});
  }
  return data;
}

WmiClassData net_adapters(const fs::path& sys_root) {
  // Disable and Enable store State 3 and 2, the same numbers the rows below are seeded with, so a
  // query after a call matches a freshly seeded adapter. Restart has nothing to store and leaves
  // the row as it is.
  WmiClassData data{"MSFT_NetAdapter",
                    {{"DeviceID", cim::kString},
                     {"Name", cim::kString},
                     {"InterfaceDescription", cim::kString},
                     {"InterfaceIndex", cim::kUInt32},
                     {"ConnectorPresent", cim::kBoolean},
                     {"HardwareInterface", cim::kBoolean},
                     {"Virtual", cim::kBoolean},
                     {"State", cim::kUInt32},
                     {"MediaConnectState", cim::kUInt32}},
                    {},
                    {{"Restart", false, 0, {}, Json::object()},
                     {"Disable", false, 0, {}, Json{{"State", 3}}},
                     {"Enable", false, 0, {}, Json{{"State", 2}}}},
                    "DeviceID"};
  std::error_code ec;
  std::vector<fs::path> interfaces;
  for (const auto& entry : fs::directory_iterator(sys_root / "class/net", ec)) interfaces.push_back(entry.path());
  std::sort(interfaces.begin(), interfaces.end());
  for (const auto& path : interfaces) {
    const std::string name = path.filename().string();
    // The loopback interface gets no row.
    if (name == "lo") continue;
    const bool physical = fs::exists(path / "device", ec);
    const auto flags = read_text(path / "flags");
    // The flags are hexadecimal text whose lowest bit is IFF_UP: "0x1003" is up, "0x1002" is down.
    // Flags that cannot be read count as down.
    const bool up = flags && (std::strtoul(flags->c_str(), nullptr, 16) & 0x1) != 0;
    // Only a text starting with "1" gives MediaConnectState 1. A missing, empty or "0" carrier
    // gives 2.
    const auto carrier = read_text(path / "carrier");
    const auto index = read_text(path / "ifindex");
    Json row{{"DeviceID", adapter_guid(name)},
             {"Name", name},
             {"InterfaceDescription", physical ? "Network adapter " + name : "Virtual adapter " + name},
             {"InterfaceIndex", index ? std::strtoul(index->c_str(), nullptr, 10) : 0},
             {"ConnectorPresent", physical},
             {"HardwareInterface", physical},
             {"Virtual", !physical},
             {"State", up ? 2 : 3},
             {"MediaConnectState", carrier && carrier->starts_with("1") ? 1 : 2}};
    data.instances.push_back(std::move(row));
  }
  return data;
}

}  // namespace

// Seeds one class after another and stops at the first write that fails. Classes written until
// then stay, and a later run keeps them and goes on with the missing ones.
WinResult<void> seed_wmi_from_host(const fs::path& root, const fs::path& sys_root, const fs::path& proc_root,
                                   const fs::path& etc_root) {
  HostWmi wmi(root);
  const auto os = read_os_release(etc_root);
  const auto cpu = read_cpuinfo(proc_root);

  WmiClassData os_class{"Win32_OperatingSystem",
                        {{"Caption", cim::kString},
                         {"Version", cim::kString},
                         {"BuildNumber", cim::kString},
                         {"CSName", cim::kString},
                         {"LastBootUpTime", cim::kDateTime}},
                        {}};
  // Only properties with a source are put into the row. Declared ones without a value, such as
  // BuildNumber here, come out of a query as null.
  Json os_row = Json::object();
  if (auto it = os.find("PRETTY_NAME"); it != os.end()) os_row["Caption"] = it->second;
  if (auto it = os.find("VERSION_ID"); it != os.end()) os_row["Version"] = it->second;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) os_row["CSName"] = std::string(host);
  // Uses the offset that applied at boot time, so the text stays the same when daylight saving
  // changes later.
  if (auto bt = read_boot_time(proc_root)) os_row["LastBootUpTime"] = cim_datetime(*bt, local_offset_minutes(*bt));
  os_class.instances.push_back(std::move(os_row));
  if (auto r = seed_class(wmi, std::move(os_class)); !r) return r;

  WmiClassData processor{"Win32_Processor",
                         {{"Name", cim::kString},
                          {"Manufacturer", cim::kString},
                          {"MaxClockSpeed", cim::kUInt32},
                          {"L2CacheSize", cim::kUInt32},
                          {"L3CacheSize", cim::kUInt32},
                          {"NumberOfLogicalProcessors", cim::kUInt32},
                          {"VirtualizationFirmwareEnabled", cim::kBoolean}},
                         {}};
  // Without cpuinfo the class is still written, only with no instances, so a query gives an empty
  // result instead of an invalid class error.
  if (!cpu.empty()) {
    Json row = Json::object();
    // The processor every facility describes: the root's posed topology, else this machine's.
    const std::optional<ProcessorTopologyModel> topology = processor_description(root, sys_root);
    const auto machine = [&](const char* key) { return cpu.contains(key) ? cpu.at(key) : std::string(); };
    if (auto name = processor_name(topology, read_topology_name(root), machine("model name"), machine("vendor_id"));
        !name.empty())
      row["Name"] = name;
    std::string manufacturer = machine("vendor_id");
    // The vendor is a byte field that ends at its first zero byte or at the end of the field. When
    // its first byte is set it replaces the vendor from cpuinfo.
    if (topology && topology->vendor[0] != 0) {
      const auto end = std::find(topology->vendor.begin(), topology->vendor.end(), std::uint8_t{0});
      manufacturer.assign(topology->vendor.begin(), end);
    }
    if (!manufacturer.empty()) row["Manufacturer"] = manufacturer;
    std::uint32_t mhz = 0;
    // The cpufreq file holds kHz, so 4200000 gives 4200 MHz. When it is missing or not a number
    // the result stays 0 and the cpuinfo clock is used, rounded: "2399.998" gives 2400.
    if (auto khz = read_text(sys_root / "devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"))
      mhz = static_cast<std::uint32_t>(std::strtoul(khz->c_str(), nullptr, 10) / 1000);
    if (mhz == 0)
      if (auto it = cpu.find("cpu MHz"); it != cpu.end())
        mhz = static_cast<std::uint32_t>(std::lround(std::strtod(it->second.c_str(), nullptr)));
    row["MaxClockSpeed"] = mhz;
    row["L2CacheSize"] = cache_kib(topology, 2);
    row["L3CacheSize"] = cache_kib(topology, 3);
    std::uint32_t logical = 0;
    // Adds up the logical processors of each core, so eight cores with two each give 16. With no
    // topology, or an empty one, the count of online processors is used; max turns a failed
    // sysconf (-1) into 1.
    if (topology)
      for (const auto& core : processors_by_core(*topology)) logical += static_cast<std::uint32_t>(core.size());
    if (logical == 0) logical = static_cast<std::uint32_t>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
    row["NumberOfLogicalProcessors"] = logical;
    // The added spaces let the first and last flag match the search for a whole word, and keep a
    // longer flag that merely starts with "vmx" from matching.
    const auto flags = cpu.count("flags") != 0 ? " " + cpu.at("flags") + " " : std::string();
    row["VirtualizationFirmwareEnabled"] =
        flags.find(" vmx ") != std::string::npos || flags.find(" svm ") != std::string::npos;
    processor.instances.push_back(std::move(row));
  }
  if (auto r = seed_class(wmi, std::move(processor)); !r) return r;

  WmiClassData product{
      "Win32_ComputerSystemProduct", {{"UUID", cim::kString}, {"Name", cim::kString}, {"Vendor", cim::kString}}, {}};
  // Without an identifier the class gets no row at all. With one, Name and Vendor stay unset and
  // read as null.
  if (auto uuid = machine_uuid(sys_root, etc_root)) {
    Json row = Json::object();
    row["UUID"] = *uuid;
    product.instances.push_back(std::move(row));
  }
  if (auto r = seed_class(wmi, std::move(product)); !r) return r;

  // Memory modules, drivers and event logs have no readable Linux source for an ordinary user:
  // the classes exist with no instances until a test or tool adds some.
  const WmiClassData empty_classes[] = {
      {"Win32_PhysicalMemory",
       {{"BankLabel", cim::kString},
        {"DeviceLocator", cim::kString},
        {"Capacity", cim::kUInt64},
        {"Speed", cim::kUInt32},
        {"ConfiguredClockSpeed", cim::kUInt32},
        {"SMBIOSMemoryType", cim::kUInt32},
        {"InterleavePosition", cim::kUInt32},
        {"InterleaveDataDepth", cim::kUInt32}},
       {}},
      {"Win32_PnPSignedDriver",
       {{"DeviceName", cim::kString},
        {"FriendlyName", cim::kString},
        {"DriverVersion", cim::kString},
        {"DriverDate", cim::kDateTime}},
       {}},
      {"Win32_ReliabilityRecords",
       {{"EventIdentifier", cim::kUInt32},
        {"Message", cim::kString},
        {"SourceName", cim::kString},
        {"ProductName", cim::kString},
        {"TimeGenerated", cim::kDateTime}},
       {}},
      {"Win32_NTLogEvent",
       {{"Logfile", cim::kString},
        {"EventCode", cim::kUInt16},
        {"Message", cim::kString},
        {"SourceName", cim::kString},
        {"TimeGenerated", cim::kDateTime}},
       {}},
  };
  for (const auto& c : empty_classes)
    if (auto r = seed_class(wmi, c); !r) return r;
  if (auto r = seed_class(wmi, batteries(sys_root)); !r) return r;

  // The classes from here on go to the second namespace. Writing them also creates its folder,
  // which connect_server requires before it accepts that namespace.
  if (auto r = seed_class(wmi, net_adapters(sys_root), kStandardCimv2Namespace); !r) return r;
  // Clear is static, so it is called with the bare class name as the object path; a path with a
  // key is refused. With no changes to store, a call is only logged and returns 0.
  WmiClassData dns_cache{"MSFT_DNSClientCache",
                         {{"Entry", cim::kString}, {"Name", cim::kString}, {"Data", cim::kString}},
                         {},
                         {{"Clear", true, 0, {}, Json::object()}},
                         {}};
  return seed_class(wmi, std::move(dns_cache), kStandardCimv2Namespace);
}

}  // namespace vexa::platform::host

/*
 * Answers system questions, the user's locale name and the boot time, from files under the host
 * root when they are there and from the machine otherwise. The text of either file passes through
 * a strict check before use: a bad locale name is an error, while a bad boot time falls back to
 * the computed one. A separate helper runs a function on a thread with a chosen stack size and
 * waits for it.
 */
#include "libs/platform/host/host_system_info.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

#include "libs/platform/host/errno_map.h"
#include "libs/platform/utf16.h"
#include "libs/platform/win_time.h"
#include "libs/runtime/named_thread.h"

namespace vexa::platform {

// Blocks until the body has ended, and an exception it throws is thrown again in the caller. An
// error result means that the thread was not started and the body never ran. The pthread calls
// return their error number instead of setting errno, so rc is what gets mapped.
WinResult<void> run_on_thread_with_stack(const std::string& name, std::size_t stack_bytes,
                                         const std::function<void()>& body) {
  // Lives on the caller's stack and is shared with the thread by pointer, which holds because the
  // caller joins before it returns.
  struct Start {
    const std::string* name;
    const std::function<void()>* body;
    std::exception_ptr thrown;
  } start{&name, &body, nullptr};
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return std::unexpected(host::win_error_from_errno(rc));
  // The kernel library refuses a size below its minimum with EINVAL.
  if (int rc = ::pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return std::unexpected(host::win_error_from_errno(rc));
  }
  pthread_t thread;
  const int rc = ::pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* s = static_cast<Start*>(arg);
        runtime::set_current_thread_name(*s->name);
        try {
          (*s->body)();
        } catch (...) {
          // An exception that left the thread function would end the process, so it is kept for
          // the caller. Reading it after the join needs no lock.
          s->thrown = std::current_exception();
        }
        return nullptr;
      },
      &start);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(host::win_error_from_errno(rc));
  ::pthread_join(thread, nullptr);
  if (start.thrown) std::rethrow_exception(start.thrown);
  return {};
}

}  // namespace vexa::platform

namespace vexa::platform::host {
namespace {

// nullopt means the file could not be opened; an empty file gives an empty string instead. Only
// trailing newlines and spaces go, leading ones stay.
std::optional<std::string> read_trimmed(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// ASCII only, whatever the C locale is, and without the trouble isalpha has with negative char
// values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

class HostSystemInfo final : public SystemInfo {
 public:
  explicit HostSystemInfo(std::filesystem::path root) : root_(std::move(root)) {}

  // The file wins over LANG. An empty file is not the same as a missing one: its empty name fails
  // the check below.
  WinResult<std::u16string> user_default_ui_locale_name() override {
    std::string name;
    if (auto posed = read_trimmed(ui_language_file(root_))) {
      name = *posed;
    } else {
      const char* lang = std::getenv("LANG");
      name = locale_name_from_lang(lang == nullptr ? "" : lang);
    }
    if (!is_locale_name(name)) return std::unexpected(WinError{win::kInvalidParameter});
    return utf8_to_utf16(name);
  }

  std::chrono::system_clock::time_point boot_time() override {
    if (auto posed = read_trimmed(boot_time_file(root_)))
      if (auto when = parse_utc_rfc3339(*posed)) return *when;
    // The clock and the tick count are read one after the other, so two calls may differ slightly.
    return std::chrono::system_clock::now() - std::chrono::milliseconds(tick_count_ms());
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::filesystem::path ui_language_file(const std::filesystem::path& root) { return root / "system" / "ui_language"; }
std::filesystem::path boot_time_file(const std::filesystem::path& root) { return root / "system" / "boot_time"; }

std::string locale_name_from_lang(std::string_view lang) {
  // Cuts the encoding and modifier: "de_DE.UTF-8" becomes "de_DE" and then "de-DE", and "C.UTF-8"
  // becomes "C" and so "en-US". Without either sign, end is npos and the whole text is kept.
  const auto end = lang.find_first_of(".@");
  std::string name(lang.substr(0, end));
  if (name.empty() || name == "C" || name == "POSIX") return "en-US";
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

bool is_locale_name(std::string_view name) {
  if (name.empty() || name.size() > 84) return false;
  std::size_t i = 0;
  while (i < name.size() && is_alpha(name[i])) ++i;
  // The loop above stops at the first non-letter, so i is the length of the language part.
  if (i < 2 || i > 3) return false;
  while (i < name.size()) {
    if (name[i] != '-') return false;
    // In "zh-Hans-CN" the parts measure 4 and 2 and pass; "en-" leaves a part of length 0 and
    // fails, and "en_US" already fails at the underscore.
    const std::size_t start = ++i;
    while (i < name.size() && (is_alpha(name[i]) || is_digit(name[i]))) ++i;
    if (i - start < 1 || i - start > 8) return false;
  }
  return true;
}

std::optional<std::chrono::system_clock::time_point> parse_utc_rfc3339(std::string_view t) {
  // YYYY-MM-DDTHH:MM:SS[.fff]Z
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = at; k < at + n; ++k) {
      if (!is_digit(t[k])) return std::nullopt;
      v = v * 10 + (t[k] - '0');
    }
    return v;
  };
  // The shortest form, "2026-12-15T08:12:03Z", has 20 characters, so this length check also makes
  // the fixed positions below safe to read.
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') || t[13] != ':' || t[16] != ':')
    return std::nullopt;
  auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2), mi = digits(14, 2), s = digits(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  std::size_t at = 19;
  int millis = 0;
  if (t[at] == '.') {
    std::size_t k = ++at;
    int scale = 100;
    while (k < t.size() && is_digit(t[k])) {
      // ".456" adds 400, 50 and 6. After the third digit the scale is 0, so further digits are
      // accepted but add nothing; ".5" gives 500.
      millis += (t[k] - '0') * scale;
      scale /= 10;
      ++k;
    }
    if (k == at) return std::nullopt;
    at = k;
  }
  // Nothing may follow the Z. When the text ends after the fraction, the length test fails first
  // and t[at] is not read.
  if (at + 1 != t.size() || (t[at] != 'Z' && t[at] != 'z')) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*mo)},
                                        std::chrono::day{static_cast<unsigned>(*d)}};
  // ok() refuses dates that do not exist, such as 30 February; a leap second written as 60 is
  // refused too.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  return std::chrono::sys_days(ymd) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s) +
         std::chrono::milliseconds(millis);
}

std::shared_ptr<SystemInfo> make_system_info(const std::filesystem::path& root) {
  return std::make_shared<HostSystemInfo>(root);
}

}  // namespace vexa::platform::host

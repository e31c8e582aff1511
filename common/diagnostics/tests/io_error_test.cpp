// Message texts and diagnostic forms of the operating-system error values.

#include "common/diagnostics/io_error.h"

#include <gtest/gtest.h>

#include "libs/runtime/debug_text.h"

namespace vexa::diagnostics {
namespace {

TEST(IoError, FormsOfReportedAndOwnFailures) {
  struct Case {
    const char* name;
    IoError error;
    std::string_view text;
    std::string_view debug;
  };
  const Case cases[] = {
      {"os", IoError::from_os(5), "Access is denied. (os error 5)",
       R"(Os { code: 5, kind: PermissionDenied, message: "Access is denied." })"},
      {"os_not_found", IoError::from_os(platform::WinError{2}),
       "The system cannot find the file specified. (os error 2)",
       R"(Os { code: 2, kind: NotFound, message: "The system cannot find the file specified." })"},
      {"custom", IoError::custom(IoErrorKind::InvalidInput, "service name \"x\""), "service name \"x\"",
       R"(Custom { kind: InvalidInput, error: "service name \"x\"" })"},
      {"kind_only", IoError::custom(IoErrorKind::TimedOut), "timed out", "Kind(TimedOut)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(debug::debug_string(c.error), c.debug);
  }
}

TEST(WindowsError, ShowsTheHresultOfAWin32Number) {
  const auto denied = diagnostics::windows_error(platform::WinError{5});
  EXPECT_EQ(denied.text(), "Access is denied. (0x80070005)");
  EXPECT_EQ(debug::debug_string(denied), R"(Error { code: HRESULT(0x80070005), message: "Access is denied." })");
  const WindowsError unknown{0x80041010, ""};
  EXPECT_EQ(unknown.text(), "0x80041010");
  EXPECT_EQ(debug::debug_string(unknown), R"(Error { code: HRESULT(0x80041010), message: "" })");
}

}  // namespace
}  // namespace vexa::diagnostics

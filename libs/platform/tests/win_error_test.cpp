/*
 * Pins the conversion of Win32 error numbers to HRESULTs and the exact wording of the error texts
 * built from them. The texts are compared in full, so a change of punctuation, letter case or
 * digit count fails here.
 */
#include "libs/platform/win_error.h"

#include <gtest/gtest.h>

namespace vexa::platform {
namespace {

// A code that is positive as a signed 32-bit number goes into the low 16 bits under 0x8007: 231 is
// 0xE7 and gives 0x800700E7. Zero stays success, and 0x8009000B, negative when signed, is already
// an HRESULT and must not be wrapped again.
TEST(WinError, HresultFromWin32WrapsPositiveCodesOnly) {
  EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
  EXPECT_EQ(hresult_from_win32(231), 0x800700E7u);
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(hresult_from_win32(0x8009000Bu), 0x8009000Bu);
}

TEST(WinError, TextsMatchTheWindowsForms) {
  struct Case {
    WinError error;
    std::string_view text;        // windows_error_text
    std::string_view debug_text;  // windows_error_debug_text
    std::string_view os_text;     // os_error_text (Win32 numbers only)
  };
  // The last row is a number without a system message: the texts shrink to the code alone, with no
  // parentheses around it. 54321 is 0xD431, hence 0x8007D431.
  const Case cases[] = {
      {{5},
       "Access is denied. (0x80070005)",
       "Access is denied. (HRESULT(0x80070005))",
       "Access is denied. (os error 5)"},
      {{0x80070002u},
       "The system cannot find the file specified. (0x80070002)",
       "The system cannot find the file specified. (HRESULT(0x80070002))",
       ""},
      {{231},
       "All pipe instances are busy. (0x800700E7)",
       "All pipe instances are busy. (HRESULT(0x800700E7))",
       "All pipe instances are busy. (os error 231)"},
      {{0x8009000Bu},
       "Key not valid for use in specified state. (0x8009000B)",
       "Key not valid for use in specified state. (HRESULT(0x8009000B))",
       ""},
      {{54321}, "0x8007D431", "HRESULT(0x8007D431)", "os error 54321"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.code);
    EXPECT_EQ(windows_error_text(c.error), c.text);
    EXPECT_EQ(windows_error_debug_text(c.error), c.debug_text);
    // An empty os_text marks the rows whose code is an HRESULT; the os form is not checked for
    // them.
    if (!c.os_text.empty()) {
      EXPECT_EQ(os_error_text(c.error), c.os_text);
    }
  }
}

TEST(WinError, HresultDebugTextIsUpperCaseEightDigits) {
  EXPECT_EQ(hresult_debug_text(0x80010106u), "HRESULT(0x80010106)");
  // Small values are padded with zeros to eight digits.
  EXPECT_EQ(hresult_debug_text(1), "HRESULT(0x00000001)");
  EXPECT_EQ(hresult_hex(0x8007000Eu), "0x8007000E");
}

}  // namespace
}  // namespace vexa::platform

import { describe, expect, test } from "vitest";
import {
  accountErrorCode,
  accountErrorCodes,
  accountErrorText,
  isAuthOrSessionError,
  isRefreshPending,
  isRefreshUnavailable,
  isVerificationRequired,
} from "./errors";

describe("account errors", () => {
  test.each([
    ["a code text", "ERROR_AUTH", "ERROR_AUTH"],
    ["an Error with the code as message", new Error("ERROR_AUTH_REFRESH_PENDING"), "ERROR_AUTH_REFRESH_PENDING"],
    ["the lower-case support code", "support_session_expired", "support_session_expired"],
    ["a code in another case", "error_auth", null],
    ["a code with spaces", " ERROR_AUTH", null],
    ["a plain object with the code as message", { message: "ERROR_AUTH" }, null],
    ["an object carrying the code", { code: "ERROR_AUTH" }, null],
    ["an inherited name", "toString", null],
    ["null", null, null],
  ])("%s", (_name, error, code) => {
    expect(accountErrorCode(error)).toBe(code);
  });

  test("the four tests cover their codes and nothing else", () => {
    const table = accountErrorCodes.map((code) => [
      code,
      isAuthOrSessionError(code),
      isVerificationRequired(code),
      isRefreshPending(code),
      isRefreshUnavailable(new Error(code)),
    ]);
    expect(table).toEqual([
      ["ERROR_AUTH", true, false, false, false],
      ["ERROR_AUTH_REFRESH_UNAVAILABLE", true, false, false, true],
      ["ERROR_AUTH_REFRESH_PENDING", true, false, true, false],
      ["ERROR_AUTH_NOT_AUTHENTICATED", true, false, false, false],
      ["ERROR_EMAIL_VERIFICATION_REQUIRED", false, true, false, false],
      ["support_session_expired", true, false, false, false],
    ]);
    expect(isAuthOrSessionError("something else")).toBe(false);
  });

  test("the mapper gives the table's text or the caller's fallback", () => {
    expect(accountErrorText(new Error("ERROR_AUTH"), "fallback")).toBe(
      "Your session has either expired or is invalid. Please sign in again before retrying.",
    );
    expect(accountErrorText("ERROR_EMAIL_VERIFICATION_REQUIRED", "fallback")).toBe(
      "Verify your email address to continue.",
    );
    expect(accountErrorText("failed to update name", "fallback")).toBe("fallback");
    expect(accountErrorText(undefined, "fallback")).toBe("fallback");
  });
});

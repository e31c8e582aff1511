import { renderToStaticMarkup } from "react-dom/server";
import { expect, test, vi } from "vitest";
import { useAccountErrorText, VerificationMarksContext } from "./verification";

function Shown({ error }: { error: unknown }) {
  return <>{useAccountErrorText()(error, "fallback")}</>;
}

test.each([
  ["ERROR_EMAIL_VERIFICATION_REQUIRED", "Verify your email address to continue.", 1],
  [new Error("ERROR_EMAIL_VERIFICATION_REQUIRED"), "Verify your email address to continue.", 1],
  ["ERROR_AUTH", "Your session has either expired or is invalid. Please sign in again before retrying.", 0],
  [{ code: "ERROR_EMAIL_VERIFICATION_REQUIRED" }, "fallback", 0],
])("the account-error text of %o is %o and opens the dialog %i times", (error, text, opened) => {
  const openVerification = vi.fn();
  const html = renderToStaticMarkup(
    <VerificationMarksContext.Provider value={{ needsAttention: false, verificationNeeded: true, openVerification }}>
      <Shown error={error} />
    </VerificationMarksContext.Provider>,
  );
  expect(html).toBe(text);
  expect(openVerification).toHaveBeenCalledTimes(opened);
});

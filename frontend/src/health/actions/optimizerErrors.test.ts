// The optimizer's error texts are shown in the active language wherever a code is shown: the run
// page's failure, the danger toast of a failure event and a failed maintenance action's result.
import { afterAll, expect, test } from "vitest";
import { runResult } from "./texts";
import { actionRun } from "./testRuns";
import { ids } from "../../i18n/ids";
import { optimizerFailureToast, ToastDeduplicator } from "../../shell/bridge/serviceConnection";
import { activate, type LanguageCode } from "../../shell/i18n/catalogue";
import { optimizerErrorCodes, optimizerErrorMessage } from "../../optimize/errors";

afterAll(() => activate("en"));

// Every place that shows the text of a failure's message id.
function shownTexts(code: string): string[] {
  const failure = {
    operation: "disk_cleanup",
    severity: "Transient" as const,
    message_id: code,
    technical_details: "",
  };
  return [
    optimizerErrorMessage(code),
    optimizerFailureToast({ ...failure }, new Set(), new ToastDeduplicator(() => 0))!,
    runResult(actionRun("disk_cleanup", "a", { status: "failed", failure }))!.detail!,
  ];
}

test("every error code has a catalogue text", () => {
  for (const code of optimizerErrorCodes) expect(ids).toHaveProperty(`optError_${code}`);
});

// The rows run in order: each switches the language the same codes are shown in. A code the
// table lacks is shown as it stands, except by an action's result, which has its own fallback.
const everywhere = (text: string) => [text, text, text];
test.each<[LanguageCode, string, string[]]>([
  [
    "de",
    "ERROR_DISK_CLEANUP_FAILED",
    everywhere("Die Datenträgerbereinigung ist fehlgeschlagen. Bitte versuchen Sie es erneut."),
  ],
  ["de", "ERROR_SERVICE_SHUTDOWN", everywhere("Vorgang abgebrochen: Der Dienst wurde beendet.")],
  ["es", "ERROR_DISK_CLEANUP_FAILED", everywhere("La limpieza de disco falló. Vuelve a intentarlo.")],
  ["en", "ERROR_DISK_CLEANUP_FAILED", everywhere("Disk cleanup failed. Please try again.")],
  [
    "de",
    "ERROR_NOT_IN_THE_TABLE",
    ["ERROR_NOT_IN_THE_TABLE", "ERROR_NOT_IN_THE_TABLE", "Aktion fehlgeschlagen. Bitte versuchen Sie es erneut."],
  ],
])("in %s the code %s is shown as %j", async (code, messageId, texts) => {
  await activate(code);
  expect(shownTexts(messageId)).toEqual(texts);
});

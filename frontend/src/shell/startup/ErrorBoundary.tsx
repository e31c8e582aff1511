"use client";
// The page tree's last line: logs a rendering failure and shows a fallback that can export the
// debug info for support.
import { Button, Stack, Text as KitText, Title } from "@mantine/core";
import type { ReactNode } from "react";
import { invoke } from "../bridge/bridge";
import { logInvokeFailure } from "../bridge/errors";
import { saveDialog } from "../bridge/platform";
import { Text, useText } from "../i18n/CatalogueProvider";
import { ids } from "../../i18n/ids";
import { hasActiveLanguage, translate } from "../i18n/catalogue";
import { LoggingBoundary } from "./LoggingBoundary";

export type ExportOutcome = "cancelled" | "exported" | "failed";

// The one debug-info export (this fallback and the software settings page): the save dialog,
// then `export_debug_info`. A failure is logged and answered "failed", for the caller to show.
export async function exportDebugInfo(): Promise<ExportOutcome> {
  const title = hasActiveLanguage() ? translate(ids.exportDebugInfoTitle) : "Export Debug Info";
  const filter = hasActiveLanguage() ? translate(ids.debugInfoFilter) : "Debug Info";
  let path: string | null;
  try {
    path = await saveDialog({ title, filters: [{ name: filter, extensions: ["bin"] }], defaultPath: "VEXA-debug.bin" });
  } catch (error) {
    logInvokeFailure("plugin:dialog|save", error);
    return "failed";
  }
  if (!path) {
    console.log("No file selected");
    return "cancelled";
  }
  try {
    await invoke("export_debug_info", { path });
    return "exported";
  } catch (error) {
    logInvokeFailure("export_debug_info", error);
    return "failed";
  }
}

export function Fallback() {
  useText();
  return (
    <Stack h="100vh" align="center" justify="center" gap="sm" role="alert">
      <Title order={2}>
        <Text id={ids.errorFallbackHeading} />
      </Title>
      <KitText>
        <Text id={ids.errorFallbackLine} />
      </KitText>
      <Button size="xs" variant="light" onClick={() => void exportDebugInfo()}>
        <Text id={ids.exportDebugInfo} />
      </Button>
    </Stack>
  );
}

export function ErrorBoundary({ children }: { children: ReactNode }) {
  return <LoggingBoundary fallback={<Fallback />}>{children}</LoggingBoundary>;
}

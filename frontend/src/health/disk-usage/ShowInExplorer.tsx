"use client";
// "Show in Explorer" for a folder or file: the shell's reveal-in-folder, a toast when it fails.
import { Button, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { revealItemInDir } from "../../shell/bridge/platform";
import { errorText, safeLogError } from "../../shell/bridge/errors";
import { Icon } from "../../shell/kit/icons";
import { textOf } from "../../shell/kit/texts";

export function reveal(path: string): void {
  revealItemInDir(path).catch((error: unknown) => {
    safeLogError(`[DiskUsage] reveal_item_in_dir failed: ${errorText(error)}`);
    notifications.show({ color: "red", message: textOf("duExplorerFailed") });
  });
}

export function ShowInExplorer({ path, name, compact = false }: { path: string; name: string; compact?: boolean }) {
  const label = textOf("duShowInExplorer");
  if (compact)
    return (
      <Tooltip label={label} withinPortal>
        <Button
          variant="subtle"
          size="compact-sm"
          color="gray"
          aria-label={label}
          aria-description={name}
          onClick={() => reveal(path)}
          px={6}
        >
          <Icon name="externalLink" size={16} />
        </Button>
      </Tooltip>
    );
  return (
    <Button
      variant="default"
      size="xs"
      leftSection={<Icon name="externalLink" size={14} />}
      aria-description={name}
      onClick={() => reveal(path)}
    >
      {label}
    </Button>
  );
}

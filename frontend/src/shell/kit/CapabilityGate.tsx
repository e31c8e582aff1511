"use client";
// The route capability gate and the capability notice strip.
import { Alert, Button, Card, Center, Group, Loader, Stack, Text as KitText, ThemeIcon, Title } from "@mantine/core";
import { useLingui } from "@lingui/react";
import Link from "next/link";
import type { ReactNode } from "react";
import type { CapabilityName, Platform } from "../../contract/capabilities";
import { useCapabilities } from "../startup/CapabilitiesProvider";
import { Icon } from "./icons";
import { firstMissing, normalisePath, requirementFor } from "../navigation/navigation";
import { textOf } from "./texts";

const capabilityTextNames: Record<CapabilityName, string> = {
  serviceIpc: "capServiceIpc",
  systemMonitor: "capSystemMonitor",
  latencyMonitor: "capLatencyMonitor",
  authentication: "capAuthentication",
  frameAnalyzer: "capFrameAnalyzer",
  processMonitor: "capProcessMonitor",
  liveBoost: "capLiveBoost",
  optimizer: "capOptimizer",
  vpn: "capVpn",
  overlay: "capOverlay",
  tray: "capTray",
  gameTools: "capGameTools",
  diskUsage: "capDiskUsage",
  personalize: "capPersonalize",
};

export const capabilityName = (name: CapabilityName): string => textOf(capabilityTextNames[name]);
export const platformName = (platform: Platform | "unknown"): string =>
  textOf(platform === "windows" ? "platformWindows" : platform === "linux" ? "platformLinux" : "platformOther");

export function CapabilityGate({
  path,
  backToHome,
  children,
}: {
  path: string;
  backToHome: boolean;
  children: ReactNode;
}) {
  useLingui();
  const { status, capabilities, platform, retry } = useCapabilities();
  const requirement = requirementFor(path);
  if (!requirement) return <>{children}</>;
  if (status === "loading")
    return (
      <Center mih="60vh">
        <Loader aria-label={textOf("loadingCapabilities")} />
      </Center>
    );
  const missing = status === "failed" ? requirement.primary : firstMissing(requirement, capabilities);
  if (!missing) return <>{children}</>;
  const name = capabilityName(missing);
  const failed = status === "failed";
  return (
    <Center mih="60vh" p="md">
      <Card withBorder radius="lg" padding="xl" maw={460} w="100%" role="alert" bg="var(--vexa-surface-raised)">
        <Stack align="center" gap="sm" ta="center">
          <ThemeIcon size={52} radius="xl" variant="light" color={failed ? "yellow" : "gray"}>
            <Icon name={failed ? "warning" : "lock"} size={26} />
          </ThemeIcon>
          <Title order={2} fz={20}>
            {failed ? textOf("capabilityUndetermined", { name }) : textOf("capabilityUnavailable", { name })}
          </Title>
          <KitText c="dimmed" size="sm">
            {failed
              ? textOf("capabilityFailedText")
              : textOf("capabilityMissingText", { name, platform: platformName(platform) })}
          </KitText>
          <Group gap="sm" mt="xs">
            {failed && (
              <Button onClick={retry} leftSection={<Icon name="refresh" size={16} />}>
                {textOf("retry")}
              </Button>
            )}
            {backToHome && normalisePath(path) !== "/" && (
              <Button component={Link} href="/" variant={failed ? "default" : "filled"}>
                {textOf("backToHomeButton")}
              </Button>
            )}
          </Group>
        </Stack>
      </Card>
    </Center>
  );
}

export function CapabilityNotice() {
  useLingui();
  const { status } = useCapabilities();
  if (status !== "failed") return null;
  return (
    <Alert color="yellow" variant="light" radius="md" mb="md" icon={<Icon name="warning" />}>
      {textOf("capabilityNotice")}
    </Alert>
  );
}

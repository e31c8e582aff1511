"use client";
// The body of a route whose area has not been built yet: the route, the build and the state of
// the shell it runs in.
import { Badge, Card, Container, Group, Stack, Text as KitText, Title } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useEffect, useState } from "react";
import { isBuildInfo, type BuildInfo } from "../../contract/build_info";
import { ids } from "../../i18n/ids";
import { invoke, shellBridge } from "../bridge/bridge";
import { useServiceConnection } from "../bridge/ServiceConnectionProvider";
import { Text } from "../i18n/CatalogueProvider";
import { isMainRoute } from "../navigation/navigation";
import { useSimulatedRenderFailure } from "./simulatedFailure";

export function AreaPage({ route }: { route: string }) {
  useSimulatedRenderFailure();
  // A main-window route: the frame shows its heading; the area fills this column.
  if (isMainRoute(route)) return <div data-area={route} style={{ minHeight: "60vh" }} />;
  return <WindowInfo route={route} />;
}

function WindowInfo({ route }: { route: string }) {
  const { i18n } = useLingui();
  const connection = useServiceConnection();
  const [build, setBuild] = useState<BuildInfo | null>(null);
  useEffect(() => {
    invoke("get_build_info").then(
      (b) => setBuild(isBuildInfo(b) ? b : null),
      () => setBuild(null),
    );
  }, []);
  return (
    <Container size="md" py="xl">
      <Stack gap="lg">
        <Group justify="space-between">
          <Title order={1}>{route === "/" ? <Text id={ids.home} /> : route}</Title>
          <Badge color={connection.isConnected ? "green" : "yellow"} variant="light">
            {connection.isConnected ? "service connected" : "service not connected"}
          </Badge>
        </Group>
        <Card withBorder radius="md" padding="lg">
          <Stack gap={6}>
            <KitText fw={600}>VEXA</KitText>
            <KitText size="sm" c="dimmed">
              {build ? `${build.version} · ${build.profile} · ${build.branch}` : "build information unavailable"}
            </KitText>
            <KitText size="sm" c="dimmed">
              {`window ${shellBridge()?.label ?? "main (outside the shell)"} · language ${i18n.locale}`}
            </KitText>
          </Stack>
        </Card>
      </Stack>
    </Container>
  );
}

"use client";
import { Button, Center, Stack, Text as KitText, Title } from "@mantine/core";
import Link from "next/link";
import { ids } from "../../i18n/ids";
import { Text } from "../i18n/CatalogueProvider";

export function NotFoundPage() {
  return (
    // The page's one landmark and heading: it stands alone, without the frame.
    <Center component="main" h="100vh">
      <Stack align="center" gap="sm">
        <KitText size="3rem" fw={700}>
          404
        </KitText>
        <Title order={1} size="h2">
          <Text id={ids.notFoundHeading} />
        </Title>
        <KitText c="dimmed">
          <Text id={ids.notFoundText} />
        </KitText>
        <Button component={Link} href="/">
          <Text id={ids.backToHome} />
        </Button>
      </Stack>
    </Center>
  );
}

"use client";
// A link to a guide article on the help site, opened in the system browser; inline or in the
// header's guide slot. An article without a path shows nothing.
import { Alert, Anchor, Tooltip, UnstyledButton } from "@mantine/core";
import { useLingui } from "@lingui/react";
import { useState } from "react";
import { openUrl } from "../bridge/platform";
import { HeaderGuide } from "../navigation/BreadcrumbProvider";
import { Icon } from "./icons";
import { articleUrl, guideArticles, type GuideKey } from "../navigation/navigation";
import { textOf } from "./texts";

export function GuideLink({ article, placement = "inline" }: { article: GuideKey; placement?: "inline" | "header" }) {
  useLingui();
  const [failed, setFailed] = useState(false);
  const url = articleUrl(article);
  if (!url) return null;
  const label = textOf(guideArticles[article].label);
  const learn = textOf("vexaLearn");
  const description = `${learn} · ${textOf("guideOpensInBrowser")}`;
  const open = () => {
    setFailed(false);
    openUrl(url).catch(() => setFailed(true));
  };
  const alert = failed && (
    <Alert color="red" variant="light" mt={6} p="xs" role="alert">
      {textOf("guideOpenFailed")}
    </Alert>
  );
  if (placement === "inline")
    return (
      <span>
        <Anchor component="button" type="button" onClick={open} title={description} aria-description={description}>
          {label}
        </Anchor>
        {alert}
      </span>
    );
  return (
    <HeaderGuide>
      <div>
        <Tooltip label={`${label} · ${textOf("guideOpensInBrowser")}`}>
          <UnstyledButton
            onClick={open}
            aria-label={`${learn} · ${label}`}
            aria-description={description}
            style={{
              display: "flex",
              alignItems: "center",
              gap: 8,
              padding: "6px 10px",
              borderRadius: 8,
              border: "1px solid var(--vexa-border)",
            }}
          >
            <Icon name="book" size={16} />
            <span style={{ display: "flex", flexDirection: "column", lineHeight: 1.15 }}>
              <span
                style={{
                  fontSize: 10,
                  fontWeight: 700,
                  textTransform: "uppercase",
                  letterSpacing: "0.06em",
                  color: "var(--vexa-neutral-text-weak)",
                }}
              >
                {learn}
              </span>{" "}
              <span style={{ fontSize: 13, fontWeight: 600 }}>{label}</span>
            </span>
          </UnstyledButton>
        </Tooltip>
        {alert}
      </div>
    </HeaderGuide>
  );
}

import "@mantine/core/styles.css";
import "@mantine/notifications/styles.css";
import "../look/tokens.css";
import "../look/artworkFonts.css";
import "../look/families.css";
import "./globals.css";
import type { Metadata } from "next";
import type { ReactNode } from "react";
import { headBootstrap } from "../shell/startup/headBootstrap";
import { LinkTransitions } from "../shell/startup/LinkTransitions";

export const metadata: Metadata = { title: "VEXA" };

export default function RootLayout({ children }: { children: ReactNode }) {
  return (
    <html lang="en" dir="ltr" suppressHydrationWarning>
      <head>
        <script dangerouslySetInnerHTML={{ __html: headBootstrap }} />
        {/* Blocking on purpose: the start-up artwork must be on the root before the first paint. */}
        {/* eslint-disable-next-line @next/next/no-sync-scripts */}
        <script src="/artwork-prepaint.js" />
        <link rel="preload" href="/fonts/inter.woff2" as="font" type="font/woff2" crossOrigin="anonymous" />
        <link rel="preload" href="/fonts/jetbrains-mono.woff2" as="font" type="font/woff2" crossOrigin="anonymous" />
      </head>
      <body>
        <LinkTransitions />
        {children}
      </body>
    </html>
  );
}

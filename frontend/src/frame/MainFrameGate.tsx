"use client";
// The main-window layout's start-up gate and route requests from the back-end. On a reload the
// frame renders nothing until artwork, font and background are ready, then drops the marker
// for the life of the page.
import { useRouter } from "next/navigation";
import { useEffect, useLayoutEffect, useState, type ReactNode } from "react";
import { emit, listen } from "../shell/bridge/bridge";
import { errorDetail, safeLogError } from "../shell/bridge/errors";
import { useArtwork, useInterfaceFont } from "../look/context";
import { useBackground } from "./areaProviders";
import { startupMarker } from "../shell/startup/headBootstrap";

let gateOpened = false;

export function MainFrameGate({ children }: { children: ReactNode }) {
  const [pending, setPending] = useState<boolean | null>(null);
  const artwork = useArtwork();
  const font = useInterfaceFont();
  const background = useBackground();
  useLayoutEffect(() => {
    setPending(!gateOpened && document.documentElement.hasAttribute(startupMarker));
  }, []);
  const ready = artwork.status !== "loading" && font.ready && background.resolved;
  useEffect(() => {
    if (pending && ready) {
      gateOpened = true;
      document.documentElement.removeAttribute(startupMarker);
      setPending(false);
    }
  }, [pending, ready]);
  return (
    <>
      <RouteRequests />
      {pending === true ? null : children}
    </>
  );
}

function RouteRequests() {
  const router = useRouter();
  useEffect(() => {
    let release: (() => Promise<void>) | null = null;
    let cancelled = false;
    listen<string>("navigate_to_route", (e) => {
      if (typeof e.payload === "string") router.push(e.payload);
    }).then(
      (r) => {
        if (cancelled) return void r();
        release = r;
        emit("navigation_loaded", "");
      },
      (error: unknown) => safeLogError(`Failed to set up navigation listener: ${errorDetail(error)}`),
    );
    return () => {
      cancelled = true;
      if (release) void release();
    };
  }, [router]);
  return null;
}

"use client";
// In-app link clicks to another path run inside a view transition when the webview offers one.
import { useRouter } from "next/navigation";
import { useEffect } from "react";

type ViewTransitionDocument = Document & { startViewTransition?: (update: () => void) => { skipTransition(): void } };

export function isInAppHref(href: string): boolean {
  return !/^[a-z][a-z0-9+.-]*:/i.test(href) && !href.startsWith("//") && !href.startsWith("#");
}

export function LinkTransitions() {
  const router = useRouter();
  useEffect(() => {
    const doc = document as ViewTransitionDocument;
    let running: { skipTransition(): void } | null = null;
    const onClick = (e: MouseEvent) => {
      if (!doc.startViewTransition || e.defaultPrevented || e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey)
        return;
      const a = (e.target as Element | null)?.closest?.("a[href]");
      const href = a?.getAttribute("href");
      if (!href || !isInAppHref(href) || a?.getAttribute("target") === "_blank") return;
      const url = new URL(href, location.href);
      if (url.pathname === location.pathname) return;
      e.preventDefault();
      running?.skipTransition();
      running = doc.startViewTransition(() => router.push(url.pathname + url.search + url.hash));
    };
    document.addEventListener("click", onClick, true);
    return () => document.removeEventListener("click", onClick, true);
  }, [router]);
  return null;
}

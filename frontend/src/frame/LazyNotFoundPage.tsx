"use client";
// The not-found page as the root layout holds it, under the main window's providers. Every page
// carries the root's not-found boundary, so the view is a chunk of its own, prerendered and
// preloaded only where it is shown.
import dynamic from "next/dynamic";

export const LazyNotFoundPage = dynamic(() => import("./NotFoundView").then((m) => m.NotFoundView));

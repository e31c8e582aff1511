"use client";
// For pages outside any window's option store (the catalogue check page): English.
import { useEffect, useState, type ReactNode } from "react";
import { activate } from "./catalogue";
import { CatalogueProvider } from "./CatalogueProvider";

export function EnglishCatalogue({ children }: { children: ReactNode }) {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    void activate("en").then(() => setReady(true));
  }, []);
  return ready ? <CatalogueProvider>{children}</CatalogueProvider> : null;
}

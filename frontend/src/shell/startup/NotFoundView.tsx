"use client";
import { MainProvidersGate } from "./MainProvidersGate";
import { NotFoundPage } from "./NotFoundPage";

export function NotFoundView() {
  return (
    <MainProvidersGate>
      <NotFoundPage />
    </MainProvidersGate>
  );
}

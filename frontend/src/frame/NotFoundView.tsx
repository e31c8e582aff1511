"use client";
import { MainProvidersGate } from "./MainProvidersGate";
import { NotFoundPage } from "../shell/startup/NotFoundPage";

export function NotFoundView() {
  return (
    <MainProvidersGate>
      <NotFoundPage />
    </MainProvidersGate>
  );
}

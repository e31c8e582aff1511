"use client";
import { UtilitiesPage } from "../../../../health/utilities/UtilitiesPage";

export default function Page() {
  return <UtilitiesPage />;
}

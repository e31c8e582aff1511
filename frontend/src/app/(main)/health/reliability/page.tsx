"use client";
import { ReliabilityPage } from "../../../../health/reliability/ReliabilityPage";

export default function Page() {
  return <ReliabilityPage />;
}

"use client";
import { OptimizingPage } from "../../../../optimize/OptimizingPage";

export default function Page() {
  return <OptimizingPage />;
}

"use client";
import { OptimizePage } from "../../../../optimize/OptimizePage";

export default function Page() {
  return <OptimizePage />;
}

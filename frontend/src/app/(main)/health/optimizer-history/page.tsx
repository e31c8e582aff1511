"use client";
import { HistoryPage } from "../../../../health/history/HistoryPage";

export default function Page() {
  return <HistoryPage />;
}

"use client";
import { SchedulerPage } from "../../../../health/scheduler/SchedulerPage";

export default function Page() {
  return <SchedulerPage />;
}

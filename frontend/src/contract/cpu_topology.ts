// What the front-end is told about the machine's processors: the service's named CPU masks with
// the machine's thread count (`get_cpu_topologies`), and one status per logical processor
// (`get_cpu_thread_status`, ascending by logical processor).
import { isHexMask } from "./cpu_profiles";
import {
  isBool,
  isText,
  isU32,
  isU64,
  isU8,
  listOf,
  mismatchOf,
  recordGuard,
  recordMismatch,
  type Field,
} from "./guard";

export interface CpuTopology {
  name: string;
  mask: string;
  threadCount: number;
}
export interface CpuTopologies {
  topologies: CpuTopology[];
  threadCount: number;
}
export interface CpuThreadStatus {
  logicalProcessor: number;
  core: number;
  lastLevelCache: number;
  efficiencyClass: number;
  parked: boolean;
}

const topologyFields: readonly Field[] = [
  ["name", isText],
  ["mask", isHexMask],
  ["threadCount", isU32],
];
const threadStatusFields: readonly Field[] = [
  ["logicalProcessor", isU32],
  ["core", isU32],
  ["lastLevelCache", isU32],
  ["efficiencyClass", isU8],
  ["parked", isBool],
];

export const cpuTopologiesMismatch = (v: unknown): string | null =>
  recordMismatch(v, [
    ["topologies", listOf(recordGuard(topologyFields))],
    ["threadCount", isU64],
  ]);
export const cpuThreadStatusMismatch = mismatchOf(listOf(recordGuard(threadStatusFields)), "a list of CpuThreadStatus");

// `get_build_info`.
import { isText, recordMismatch, type Check } from "./guard";

export interface BuildInfo {
  version: string;
  build_date: string;
  profile: string;
  branch: string;
}

const fields: readonly (readonly [string, Check])[] = [
  ["version", isText],
  ["build_date", isText],
  ["profile", isText],
  ["branch", isText],
];

export const buildInfoMismatch = (v: unknown): string | null => recordMismatch(v, fields);
export const isBuildInfo = (v: unknown): v is BuildInfo => buildInfoMismatch(v) === null;

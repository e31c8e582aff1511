// The texts of the back-end's split-tunnel errors (`split_tunnel_error` and the context of a
// connect's fallback), by `message_id`, and the local-drive path test they depend on.
import { textOf } from "../shell/kit/texts";

const textByMessageId: Record<string, string> = {
  ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION: "stErrorAppIdConversion",
  ERROR_SPLIT_TUNNEL_CALLOUT_FILTER: "stErrorCalloutFilter",
  ERROR_SPLIT_TUNNEL_ROUTE_MANAGEMENT: "stErrorRouteManagement",
  ERROR_SPLIT_TUNNEL_DRIVER_START_FAILED: "stErrorDriverStartFailed",
  ERROR_SPLIT_TUNNEL_DRIVER_CLEANUP_FAILED: "stErrorDriverCleanupFailed",
  ERROR_SPLIT_TUNNEL_DRIVER_INIT_TIMEOUT: "stErrorDriverInitTimeout",
  ERROR_SPLIT_TUNNEL_HOSTNAME_RESOLVER_SHUTDOWN_TIMEOUT: "stErrorResolverShutdownTimeout",
  ERROR_SPLIT_TUNNEL_GENERIC: "stErrorGeneric",
};

const extendedPrefix = "\\\\?\\";

// A path on a local drive: "C:\…" or "C:/…", optionally behind "\\?\" (then with back-slashes
// only), not ending in a separator and without NUL.
export function isLocalDrivePath(path: string): boolean {
  const extended = path.startsWith(extendedPrefix);
  const rest = extended ? path.slice(extendedPrefix.length) : path;
  if (!/^[A-Za-z]:[\\/]/.test(rest)) return false;
  if (rest.endsWith("\\") || rest.endsWith("/")) return false;
  if (rest.includes("\0")) return false;
  return !(extended && rest.includes("/"));
}

export interface SplitTunnelErrorContext {
  message_id?: string | null;
  interpolation_values?: Record<string, unknown> | null;
}

export const nonLocalDriveText = (app: string): string => textOf("stErrorNonLocalDrive", { app });

export function splitTunnelErrorText(context: SplitTunnelErrorContext | null | undefined): string {
  const id = context?.message_id ?? "";
  const values = context?.interpolation_values ?? {};
  const path = typeof values.path === "string" ? values.path : null;
  if (id === "ERROR_SPLIT_TUNNEL_APP_ID_CONVERSION" && path !== null && !isLocalDrivePath(path))
    return nonLocalDriveText(path);
  const name = Object.hasOwn(textByMessageId, id) ? textByMessageId[id]! : "stErrorGeneric";
  return textOf(name, { path: path ?? "", ...values });
}

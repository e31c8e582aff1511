// Split-tunnel routes: the address and network parser behind the route field, the check that
// decides whether a text may be added (and as what), the key two routes are compared by, the
// check behind a stored route's "Invalid" badge, and the texts of previews and refusals.
// The back-end and the service check routes again; this check only explains refusals early.
import type { RouteType, SplitTunnelNetworkRoute } from "../contract/split_tunnel";
import { textOf } from "../shell/kit/texts";

export type IpVersion = 4 | 6;

export interface ParsedAddress {
  version: IpVersion;
  // 4 or 16 bytes, network order.
  bytes: number[];
}

export interface ParsedNetwork extends ParsedAddress {
  prefix: number;
}

export interface NetworkFacts {
  first: string;
  last: string;
  // 32 or 128 minus the prefix.
  hostBits: number;
}

export type ReservedKind = "reserved" | "loopback" | "multicast" | "mapped";
export type RouteTarget = "address" | "network";

export type RouteRefusal =
  | { reason: "malformed" }
  | { reason: "invalidAddress" }
  | { reason: "malformedNetwork" }
  | { reason: "prefixTooLong"; version: IpVersion }
  | { reason: "prefixTooShort"; version: IpVersion }
  | { reason: "unroutable"; kind: ReservedKind; block: string; target: RouteTarget };

export interface ValidRoute {
  name: string;
  route_type: RouteType;
  adjusted: boolean;
  facts: NetworkFacts | null;
}

export type Validation = ({ valid: true } & ValidRoute) | ({ valid: false } & RouteRefusal);

export const longestPrefix: Record<IpVersion, number> = { 4: 32, 6: 128 };
export const shortestPrefix: Record<IpVersion, number> = { 4: 8, 6: 16 };

// --- Parsing ----------------------------------------------------------------------------------

const ipv4Part = /^(0|[1-9][0-9]{0,2})$/;
const hexGroup = /^[0-9A-Fa-f]{1,4}$/;

export function parseIpv4(text: string): number[] | null {
  const parts = text.split(".");
  if (parts.length !== 4) return null;
  const bytes: number[] = [];
  for (const part of parts) {
    if (!ipv4Part.test(part)) return null;
    const value = Number(part);
    if (value > 255) return null;
    bytes.push(value);
  }
  return bytes;
}

// The 16-bit groups of one side of "::"; a dotted quad is allowed as the last piece only when
// `quadAllowed` (it ends the whole text) and counts as two groups.
function groupsOf(side: string, quadAllowed: boolean): number[] | null {
  if (side === "") return [];
  const pieces = side.split(":");
  const groups: number[] = [];
  for (let i = 0; i < pieces.length; i++) {
    const piece = pieces[i]!;
    if (quadAllowed && i === pieces.length - 1 && piece.includes(".")) {
      const quad = parseIpv4(piece);
      if (!quad) return null;
      groups.push((quad[0]! << 8) | quad[1]!, (quad[2]! << 8) | quad[3]!);
    } else {
      if (!hexGroup.test(piece)) return null;
      groups.push(parseInt(piece, 16));
    }
  }
  return groups;
}

export function parseIpv6(text: string): number[] | null {
  const halves = text.split("::");
  if (halves.length > 2) return null;
  let groups: number[];
  if (halves.length === 1) {
    const all = groupsOf(text, true);
    if (!all || all.length !== 8) return null;
    groups = all;
  } else {
    const before = groupsOf(halves[0]!, false);
    const after = groupsOf(halves[1]!, true);
    if (!before || !after || before.length + after.length > 7) return null;
    groups = [...before, ...new Array<number>(8 - before.length - after.length).fill(0), ...after];
  }
  return groups.flatMap((g) => [g >> 8, g & 0xff]);
}

export function parseAddress(text: string): ParsedAddress | null {
  const v4 = parseIpv4(text);
  if (v4) return { version: 4, bytes: v4 };
  const v6 = text.includes(":") ? parseIpv6(text) : null;
  return v6 ? { version: 6, bytes: v6 } : null;
}

export function canonicalAddress(a: ParsedAddress): string {
  const b = a.bytes;
  if (a.version === 4) return b.join(".");
  const groups = Array.from({ length: 8 }, (_, i) => (b[2 * i]! << 8) | b[2 * i + 1]!);
  if (groups.slice(0, 5).every((g) => g === 0) && groups[5] === 0xffff) return `::ffff:${b.slice(12).join(".")}`;
  // The longest run of two or more zero groups; the first on a tie.
  let runStart = -1;
  let runLength = 0;
  for (let i = 0; i < 8;) {
    if (groups[i] !== 0) {
      i++;
      continue;
    }
    let j = i;
    while (j < 8 && groups[j] === 0) j++;
    if (j - i > runLength) [runStart, runLength] = [i, j - i];
    i = j;
  }
  const hex = groups.map((g) => g.toString(16));
  if (runLength < 2) return hex.join(":");
  return `${hex.slice(0, runStart).join(":")}::${hex.slice(runStart + runLength).join(":")}`;
}

function masked(bytes: number[], prefix: number): number[] {
  return bytes.map((byte, i) => {
    const bits = Math.max(0, Math.min(8, prefix - 8 * i));
    return bits === 0 ? 0 : byte & ((0xff << (8 - bits)) & 0xff);
  });
}

const sameBytes = (a: number[], b: number[]) => a.length === b.length && a.every((x, i) => x === b[i]);

export function networkFacts(n: ParsedNetwork): NetworkFacts {
  const first = masked(n.bytes, n.prefix);
  const last = first.map((byte, i) => {
    const bits = Math.max(0, Math.min(8, n.prefix - 8 * i));
    return byte | (0xff >> bits);
  });
  return {
    first: canonicalAddress({ version: n.version, bytes: first }),
    last: canonicalAddress({ version: n.version, bytes: last }),
    hostBits: longestPrefix[n.version] - n.prefix,
  };
}

// --- Reserved blocks --------------------------------------------------------------------------

interface ReservedBlock extends ParsedNetwork {
  text: string;
  kind: ReservedKind;
}

const blockOf = (text: string, kind: ReservedKind): ReservedBlock => {
  const [address, prefix] = text.split("/");
  const parsed = parseAddress(address!)!;
  return { ...parsed, prefix: Number(prefix), text, kind };
};

export const reservedBlocks: readonly ReservedBlock[] = [
  blockOf("0.0.0.0/8", "reserved"),
  blockOf("127.0.0.0/8", "loopback"),
  blockOf("224.0.0.0/4", "multicast"),
  blockOf("240.0.0.0/4", "reserved"),
  blockOf("::/128", "reserved"),
  blockOf("::1/128", "loopback"),
  blockOf("::ffff:0:0/96", "mapped"),
  blockOf("ff00::/8", "multicast"),
];

// The first block that holds the whole network (a single address is a network of the longest
// prefix).
function enclosingBlock(n: ParsedNetwork): ReservedBlock | null {
  return (
    reservedBlocks.find(
      (b) => b.version === n.version && n.prefix >= b.prefix && sameBytes(masked(n.bytes, b.prefix), b.bytes),
    ) ?? null
  );
}

// The first block that holds the network or lies inside it.
function overlappingBlock(n: ParsedNetwork): ReservedBlock | null {
  for (const block of reservedBlocks) {
    if (block.version !== n.version) continue;
    if (
      sameBytes(masked(n.bytes, block.prefix), block.bytes) ||
      sameBytes(masked(block.bytes, n.prefix), masked(n.bytes, n.prefix))
    )
      return block;
  }
  return null;
}

const unroutable = (block: ReservedBlock, target: RouteTarget): Validation => ({
  valid: false,
  reason: "unroutable",
  kind: block.kind,
  block: block.text,
  target,
});

const prefixText = /^(0|[1-9][0-9]{0,2})$/;

// The address and prefix of "address/prefix" without masking, or null when either is malformed.
function parseNetworkText(text: string): ParsedNetwork | null {
  const slash = text.indexOf("/");
  if (slash < 0) return null;
  const address = parseAddress(text.slice(0, slash));
  const prefix = text.slice(slash + 1);
  if (!address || !prefixText.test(prefix)) return null;
  return { ...address, prefix: Number(prefix) };
}

// --- Validation -------------------------------------------------------------------------------

const maxHostnameLength = 253;
const maxLabelLength = 63;
const label = /^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$/;
const digitsAndDots = /^[0-9.]+$/;

export function isHostname(text: string): boolean {
  if (text.length === 0 || text.length > maxHostnameLength) return false;
  return text.split(".").every((part) => part.length <= maxLabelLength && label.test(part));
}

function validateSingle(address: ParsedAddress, input: string, forceAdjusted: boolean): Validation {
  const full: ParsedNetwork = { ...address, prefix: longestPrefix[address.version] };
  const block = overlappingBlock(full);
  if (block) return unroutable(block, "address");
  const name = canonicalAddress(address);
  return { valid: true, name, route_type: "IpAddress", adjusted: forceAdjusted || name !== input, facts: null };
}

export function validate(text: string): Validation {
  const input = text.trim();
  if (input.includes("/")) {
    const network = parseNetworkText(input);
    if (!network) return { valid: false, reason: "malformedNetwork" };
    const { version, prefix } = network;
    if (prefix > longestPrefix[version]) return { valid: false, reason: "prefixTooLong", version };
    const bytes = masked(network.bytes, prefix);
    if (prefix === longestPrefix[version]) return validateSingle({ version, bytes }, input, true);
    // A network wholly inside a reserved block is explained by that block even when it is also
    // too broad (224.0.0.0/4); one that only holds a block is too broad first (0.0.0.0/7).
    const inside = enclosingBlock({ version, bytes, prefix });
    if (inside) return unroutable(inside, "network");
    if (prefix < shortestPrefix[version]) return { valid: false, reason: "prefixTooShort", version };
    const block = overlappingBlock({ version, bytes, prefix });
    if (block) return unroutable(block, "network");
    const name = `${canonicalAddress({ version, bytes })}/${prefix}`;
    return {
      valid: true,
      name,
      route_type: "Network",
      adjusted: name !== input,
      facts: networkFacts({ version, bytes, prefix }),
    };
  }
  const address = parseAddress(input);
  if (address) return validateSingle(address, input, false);
  if (digitsAndDots.test(input) || input.includes(":")) return { valid: false, reason: "invalidAddress" };
  if (isHostname(input)) return { valid: true, name: input, route_type: "Hostname", adjusted: false, facts: null };
  return { valid: false, reason: "malformed" };
}

// Two routes are the same when their keys are: the canonical name of an address or network,
// else the name without case.
export function routeKey(route: Pick<SplitTunnelNetworkRoute, "name" | "route_type">): string {
  if (route.route_type === "IpAddress" || route.route_type === "Network") {
    const v = validate(route.name);
    if (v.valid && (v.route_type === "IpAddress" || v.route_type === "Network")) return v.name;
  }
  return route.name.trim().toLowerCase();
}

// Whether a stored route can be applied (else the settings page marks it "Invalid").
export function routeIsValid(route: Pick<SplitTunnelNetworkRoute, "name" | "route_type">): boolean {
  switch (route.route_type) {
    case "Hostname":
      return true;
    case "IpAddress": {
      const address = parseAddress(route.name);
      return address !== null && overlappingBlock({ ...address, prefix: longestPrefix[address.version] }) === null;
    }
    case "Network": {
      const n = parseNetworkText(route.name);
      if (!n || n.prefix > longestPrefix[n.version] || n.prefix < shortestPrefix[n.version]) return false;
      if (!sameBytes(masked(n.bytes, n.prefix), n.bytes)) return false;
      return overlappingBlock(n) === null;
    }
    default:
      return false;
  }
}

// The facts of a stored network name, or null when it is not one.
export function storedNetworkFacts(name: string): NetworkFacts | null {
  const n = parseNetworkText(name);
  if (!n || n.prefix > longestPrefix[n.version]) return null;
  return networkFacts(n);
}

// --- Texts ------------------------------------------------------------------------------------

const superscriptDigits = "⁰¹²³⁴⁵⁶⁷⁸⁹";
const superscript = (n: number) => [...String(n)].map((d) => superscriptDigits[Number(d)]).join("");

export function addressCountText(hostBits: number): string {
  if (hostBits > 32) return textOf("stAddressPower", { power: `2${superscript(hostBits)}` });
  return textOf("stAddressCount", { count: 2 ** hostBits });
}

export const rangeText = (facts: NetworkFacts): string => `${facts.first} – ${facts.last}`;

// The line under the route field for a text that validates, or null.
export function previewText(v: Validation): string | null {
  if (!v.valid) return null;
  if (v.facts) {
    const count = addressCountText(v.facts.hostBits);
    return v.adjusted
      ? textOf("stPreviewAdjusted", { name: v.name, count })
      : textOf("stPreviewCovers", { range: rangeText(v.facts), count });
  }
  return v.adjusted ? textOf("stPreviewAddress", { name: v.name }) : null;
}

const unroutableNames: Record<RouteTarget, Record<ReservedKind, string>> = {
  address: {
    loopback: "stAddressLoopback",
    multicast: "stAddressMulticast",
    mapped: "stAddressMapped",
    reserved: "stAddressReserved",
  },
  network: {
    loopback: "stNetworkLoopback",
    multicast: "stNetworkMulticast",
    mapped: "stNetworkMapped",
    reserved: "stNetworkReserved",
  },
};

export function refusalText(r: RouteRefusal): string {
  switch (r.reason) {
    case "malformed":
      return textOf("stRouteMalformed");
    case "invalidAddress":
      return textOf("stRouteInvalidAddress");
    case "malformedNetwork":
      return textOf("stRouteMalformedNetwork");
    case "prefixTooLong":
      return textOf(r.version === 4 ? "stPrefixTooLong4" : "stPrefixTooLong6");
    case "prefixTooShort":
      return textOf(r.version === 4 ? "stPrefixTooShort4" : "stPrefixTooShort6");
    case "unroutable":
      return textOf(unroutableNames[r.target][r.kind], { block: r.block });
  }
}

export const duplicateRouteText = (name: string): string => textOf("stRouteDuplicate", { name });

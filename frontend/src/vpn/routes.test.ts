import { beforeAll, describe, expect, test } from "vitest";
import { activate } from "../shell/i18n/catalogue";
import {
  addressCountText,
  canonicalAddress,
  parseAddress,
  previewText,
  refusalText,
  routeIsValid,
  routeKey,
  storedNetworkFacts,
  validate,
  type Validation,
} from "./routes";

beforeAll(() => activate("en"));

const canon = (text: string) => {
  const a = parseAddress(text);
  return a ? canonicalAddress(a) : null;
};

describe("address parsing and canonical text", () => {
  const cases: [string, string | null][] = [
    ["1.2.3.4", "1.2.3.4"],
    ["0.0.0.0", "0.0.0.0"],
    ["255.255.255.255", "255.255.255.255"],
    ["256.1.1.1", null],
    ["01.2.3.4", null],
    ["1.2.3", null],
    ["1.2.3.4.5", null],
    ["1..3.4", null],
    ["1.2.3.4 ", null],
    ["2001:DB8:0:0:0:0:0:1", "2001:db8::1"],
    ["2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"],
    ["::", "::"],
    ["::1", "::1"],
    ["1::", "1::"],
    // The longest zero run is shortened; the first one on a tie; a single zero group is not.
    ["1:0:0:2:0:0:0:3", "1:0:0:2::3"],
    ["1:0:0:2:3:0:0:4", "1::2:3:0:0:4"],
    ["1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"],
    ["::ffff:1.2.3.4", "::ffff:1.2.3.4"],
    ["::FFFF:102:304", "::ffff:1.2.3.4"],
    ["64:ff9b::1.2.3.4", "64:ff9b::102:304"],
    ["1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"],
    ["1:2:3:4:5:6:7:1.2.3.4", null],
    ["1.2.3.4::", null],
    ["1::2::3", null],
    [":::", null],
    ["1:2:3:4:5:6:7", null],
    ["1:2:3:4:5:6:7:8:9", null],
    ["1:2:3:4::5:6:7:8", null],
    ["12345::", null],
    ["g::1", null],
    [":1::", null],
  ];
  test.each(cases)("%s → %s", (text, want) => expect(canon(text)).toBe(want));
});

const ok = (name: string, route_type: string, adjusted: boolean) =>
  expect.objectContaining({ valid: true, name, route_type, adjusted });
const refused = (reason: string, more: Record<string, unknown> = {}) =>
  expect.objectContaining({ valid: false, reason, ...more });

describe("validate", () => {
  const cases: [string, unknown][] = [
    ["10.0.0.5/8", ok("10.0.0.0/8", "Network", true)],
    ["203.0.113.0/24", ok("203.0.113.0/24", "Network", false)],
    ["  203.0.113.0/24 ", ok("203.0.113.0/24", "Network", false)],
    ["2001:db8::/32", ok("2001:db8::/32", "Network", false)],
    ["2001:DB8::/32", ok("2001:db8::/32", "Network", true)],
    ["2001:db8::/15", refused("prefixTooShort", { version: 6 })],
    ["8.8.8.8/32", ok("8.8.8.8", "IpAddress", true)],
    ["8.8.8.8", ok("8.8.8.8", "IpAddress", false)],
    ["2001:db8::1/128", ok("2001:db8::1", "IpAddress", true)],
    ["2001:0db8::1", ok("2001:db8::1", "IpAddress", true)],
    ["::ffff:1.2.3.4", refused("unroutable", { kind: "mapped", block: "::ffff:0:0/96", target: "address" })],
    ["127.0.0.1", refused("unroutable", { kind: "loopback", block: "127.0.0.0/8", target: "address" })],
    ["224.0.0.0/4", refused("unroutable", { kind: "multicast", block: "224.0.0.0/4", target: "network" })],
    ["0.1.2.3", refused("unroutable", { kind: "reserved", block: "0.0.0.0/8", target: "address" })],
    ["::1", refused("unroutable", { kind: "loopback", target: "address" })],
    ["::", refused("unroutable", { kind: "reserved", block: "::/128" })],
    ["ff02::1", refused("unroutable", { kind: "multicast", block: "ff00::/8" })],
    // A network inside a reserved block, and one holding a reserved block.
    ["127.1.0.0/16", refused("unroutable", { kind: "loopback", target: "network" })],
    ["::/16", refused("unroutable", { kind: "reserved", block: "::/128", target: "network" })],
    ["240.0.0.0/8", refused("unroutable", { kind: "reserved", block: "240.0.0.0/4" })],
    ["239.255.255.255/32", refused("unroutable", { kind: "multicast", target: "address" })],
    // Too broad is checked before the overlap.
    ["0.0.0.0/7", refused("prefixTooShort", { version: 4 })],
    ["1.2.3.4/33", refused("prefixTooLong", { version: 4 })],
    ["::1/129", refused("prefixTooLong", { version: 6 })],
    ["1.2.3.4/024", refused("malformedNetwork")],
    ["1.2.3/24", refused("malformedNetwork")],
    ["1.2.3.4/", refused("malformedNetwork")],
    ["host/24", refused("malformedNetwork")],
    ["01.2.3.4", refused("invalidAddress")],
    ["1.2.3", refused("invalidAddress")],
    ["2001:db8::g", refused("invalidAddress")],
    ["a_b.example", refused("malformed")],
    ["", refused("malformed")],
    ["-a.example", refused("malformed")],
    ["a..example", refused("malformed")],
    [`${"a".repeat(64)}.example`, refused("malformed")],
    ["Game.Example", ok("Game.Example", "Hostname", false)],
    ["localhost", ok("localhost", "Hostname", false)],
  ];
  test.each(cases)("%s", (text, want) => expect(validate(text)).toEqual(want));

  test("a network's facts: first and last address and host bits", () => {
    expect(validate("10.0.0.5/8")).toMatchObject({
      facts: { first: "10.0.0.0", last: "10.255.255.255", hostBits: 24 },
    });
    expect(validate("2001:db8::/32")).toMatchObject({
      facts: { first: "2001:db8::", last: "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", hostBits: 96 },
    });
    expect(validate("192.168.1.77/27")).toMatchObject({
      name: "192.168.1.64/27",
      facts: { first: "192.168.1.64", last: "192.168.1.95", hostBits: 5 },
    });
  });
});

describe("route keys and the Invalid badge", () => {
  test("an address with /32 and without it, and hostnames in any case, are the same route", () => {
    expect(routeKey({ name: "8.8.8.8/32", route_type: "IpAddress" })).toBe(
      routeKey({ name: "8.8.8.8", route_type: "IpAddress" }),
    );
    expect(routeKey({ name: "Game.Example", route_type: "Hostname" })).toBe(
      routeKey({ name: "game.example", route_type: "Hostname" }),
    );
    expect(routeKey({ name: "10.0.0.5/8", route_type: "Network" })).toBe("10.0.0.0/8");
    expect(routeKey({ name: " 2001:DB8::1 ", route_type: "IpAddress" })).toBe("2001:db8::1");
    // A stored address that no longer validates compares by its text.
    expect(routeKey({ name: "127.0.0.1", route_type: "IpAddress" })).toBe("127.0.0.1");
  });

  const badges: [string, "IpAddress" | "Network" | "Hostname", boolean][] = [
    ["a_b.example", "Hostname", true],
    ["8.8.8.8", "IpAddress", true],
    ["8.8.8.8/32", "IpAddress", false],
    ["127.0.0.1", "IpAddress", false],
    ["10.0.0.0/8", "Network", true],
    ["10.0.0.5/8", "Network", false],
    ["10.0.0.0", "Network", false],
    ["0.0.0.0/7", "Network", false],
    ["224.0.0.0/4", "Network", false],
    ["2001:db8::/32", "Network", true],
    ["1.2.3.4/33", "Network", false],
  ];
  test.each(badges)("%s as %s is valid: %s", (name, route_type, want) =>
    expect(routeIsValid({ name, route_type })).toBe(want),
  );

  test("facts of a stored network name", () => {
    expect(storedNetworkFacts("203.0.113.0/24")).toEqual({ first: "203.0.113.0", last: "203.0.113.255", hostBits: 8 });
    expect(storedNetworkFacts("game.example")).toBeNull();
  });
});

describe("route texts", () => {
  test("address counts: the language's number format up to 32 host bits, a power of two above", () => {
    expect(addressCountText(0)).toBe("1 address");
    expect(addressCountText(24)).toBe("16,777,216 addresses");
    expect(addressCountText(32)).toBe("4,294,967,296 addresses");
    expect(addressCountText(33)).toBe("2³³ addresses");
    expect(addressCountText(96)).toBe("2⁹⁶ addresses");
  });

  test("previews: an adjusted network, a network as typed, an adjusted address, nothing else", () => {
    expect(previewText(validate("10.0.0.5/8"))).toBe("Will be added as 10.0.0.0/8 · 16,777,216 addresses");
    expect(previewText(validate("203.0.113.0/24"))).toBe("Covers 203.0.113.0 – 203.0.113.255 · 256 addresses");
    expect(previewText(validate("2001:db8::/32"))).toBe(
      "Covers 2001:db8:: – 2001:db8:ffff:ffff:ffff:ffff:ffff:ffff · 2⁹⁶ addresses",
    );
    expect(previewText(validate("8.8.8.8/32"))).toBe("Will be added as 8.8.8.8");
    expect(previewText(validate("8.8.8.8"))).toBeNull();
    expect(previewText(validate("game.example"))).toBeNull();
    expect(previewText(validate("127.0.0.1"))).toBeNull();
  });

  const refusals: [string, string][] = [
    ["a_b.example", "Enter an IP address, a hostname, or a network such as 203.0.113.0/24."],
    ["01.2.3.4", "This isn't a valid IP address. Check each part, for example 203.0.113.7."],
    ["1.2.3/24", "Enter a network as an address and a prefix, for example 203.0.113.0/24."],
    ["1.2.3.4/33", "IPv4 prefixes go up to /32."],
    ["::1/200", "IPv6 prefixes go up to /128."],
    ["0.0.0.0/7", "This network is too broad. IPv4 networks need a prefix of /8 or higher."],
    ["2001:db8::/15", "This network is too broad. IPv6 networks need a prefix of /16 or higher."],
    ["127.0.0.1", "This address is in 127.0.0.0/8, which only reaches this PC."],
    ["224.0.0.1", "This address is in 224.0.0.0/4, which is reserved for multicast."],
    ["::ffff:1.2.3.4", "This is an IPv4-mapped address. Add the IPv4 address instead."],
    ["0.1.2.3", "This address is in 0.0.0.0/8, which is reserved and can't be routed."],
    ["127.0.0.0/16", "This network overlaps 127.0.0.0/8, which only reaches this PC."],
    ["224.0.0.0/4", "This network overlaps 224.0.0.0/4, which is reserved for multicast."],
    [
      "::ffff:0:0/100",
      "This network overlaps ::ffff:0:0/96, which holds IPv4-mapped addresses. Add the IPv4 network instead.",
    ],
    ["240.0.0.0/8", "This network overlaps 240.0.0.0/4, which is reserved and can't be routed."],
  ];
  test.each(refusals)("%s is refused with its text", (text, want) => {
    const v: Validation = validate(text);
    if (v.valid) throw new Error(`${text} was accepted`);
    expect(refusalText(v)).toBe(want);
  });
});

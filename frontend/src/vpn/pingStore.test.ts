import { describe, expect, test } from "vitest";
import type { ServerEntry, ServerGroup } from "../contract/vpn_servers";
import { PingStore } from "./pingStore";

const group = (id: number, rtt: number | null): ServerGroup => ({
  id,
  city: `City ${id}`,
  nick: `city-${id}`,
  ping_ip: `192.0.2.${id}`,
  nodes: [{ hostname: "n1.example.invalid", ip3: "1" }],
  wg_pubkey: "k",
  rtt_ping: rtt,
});
const serverList: ServerEntry[] = [
  {
    id: 1,
    name: "United States",
    country_code: "US",
    status: 1,
    groups: [group(11, 40), group(12, 25), group(13, 90)],
  },
  { id: 2, name: "Germany", country_code: "DE", status: 1, groups: [group(21, 12)] },
  { id: 3, name: "France", country_code: "FR", status: 1, groups: [group(31, 30), group(32, 5)] },
];

// `serverList` with the pings of `changes` (group id -> ping) and without the groups of `gone`.
const withPings = (changes: Record<number, number | null>, gone: number[] = []): ServerEntry[] =>
  serverList.map((entry) => ({
    ...entry,
    groups: entry.groups
      .filter((g) => !gone.includes(g.id))
      .map((g) => (g.id in changes ? { ...g, rtt_ping: changes[g.id]! } : g)),
  }));

function listening(store: PingStore, ids: number[]): number[] {
  const heard: number[] = [];
  for (const id of ids) store.subscribe(id, () => heard.push(id));
  return heard;
}

describe("ping store", () => {
  test("a new list notifies only the groups whose ping changed, once, on publish", () => {
    const store = new PingStore(serverList);
    const heard = listening(store, [11, 12, 21, 31]);
    store.show(withPings({ 12: 26, 31: null }));
    // Read at once, heard on publish.
    expect([store.get(12), store.get(31), store.get(11)]).toEqual([26, null, 40]);
    expect(heard).toEqual([]);
    expect(store.publish()).toEqual([12, 31]);
    expect(heard).toEqual([12, 31]);
    expect(store.publish()).toEqual([]);
  });

  test.each([
    ["the same list again", (s: PingStore) => s.show(serverList), []],
    ["a copy with the same pings", (s: PingStore) => s.show(structuredClone(serverList)), []],
    ["a group gone", (s: PingStore) => s.show(withPings({}, [21])), [21]],
    [
      "a list shown twice before one publish",
      (s: PingStore) => (s.show(withPings({ 11: 1 })), s.show(withPings({ 11: 2 }))),
      [11],
    ],
    [
      "a change shown and taken back before publish",
      (s: PingStore) => (s.show(withPings({ 11: 1 })), s.show(serverList)),
      [],
    ],
  ])("%s", (_name, change, expected) => {
    const store = new PingStore(serverList);
    const heard = listening(store, [11, 12, 13, 21, 31, 32]);
    change(store);
    store.publish();
    expect(heard).toEqual(expected);
  });

  test("a group first seen takes its ping; an unknown group has none; an unsubscribed cell hears nothing", () => {
    const store = new PingStore([]);
    expect(store.get(11)).toBeNull();
    const heard: number[] = [];
    const release = store.subscribe(11, () => heard.push(11));
    store.subscribe(12, () => heard.push(12));
    release();
    store.show(serverList);
    expect(store.publish()).toEqual([11, 12, 13, 21, 31, 32]);
    expect(heard).toEqual([12]);
    expect(store.get(11)).toBe(40);
  });
  test("pings of the same groups are shown and heard at once; a list that adds or drops a group is left to render", () => {
    const store = new PingStore(serverList);
    const heard = listening(store, [11, 12, 21]);
    const refreshed = withPings({ 12: 26 });
    expect(store.showPingsOf(refreshed)).toBe(true);
    expect(heard).toEqual([12]);
    expect(store.get(12)).toBe(26);
    // The list rendered afterwards is the one already shown: nothing more is heard.
    store.show(refreshed);
    expect(store.publish()).toEqual([]);
    expect(store.showPingsOf(withPings({ 11: 1 }, [21]))).toBe(false);
    const added = [...serverList, { id: 4, name: "Japan", country_code: "JP", status: 1, groups: [group(41, 80)] }];
    expect(store.showPingsOf(added)).toBe(false);
    expect(heard).toEqual([12]);
    expect([store.get(11), store.get(21), store.get(41)]).toEqual([40, 12, null]);
  });
});

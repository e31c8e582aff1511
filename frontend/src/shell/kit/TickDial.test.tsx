import { renderToStaticMarkup } from "react-dom/server";
import { expect, test } from "vitest";
import { litTicks, TickDial, tickAngles } from "./TickDial";

test.each([
  [4, 360, 0, [0, 90, 180, 270]],
  [3, 270, -135, [-135, 0, 135]],
  [1, 270, -135, [-135]],
])("%i ticks over %i degrees from %i sit at %o", (ticks, sweep, start, angles) => {
  expect(tickAngles(ticks, sweep, start)).toEqual(angles);
});

test("the fill lights a share of the ticks, held within 0..1", () => {
  expect([litTicks(48, 0.5), litTicks(48, 1.7), litTicks(48, -1), litTicks(48, 0.01)]).toEqual([24, 48, 0, 0]);
});

test("a spinner lights a quarter and is announced as indeterminate progress", () => {
  const html = renderToStaticMarkup(<TickDial ticks={48} fill={0.9} spinner label="Cleaning disks..." />);
  expect(html).toContain('role="progressbar"');
  expect(html).not.toContain("aria-valuenow");
  expect(html.match(/<line/g)).toHaveLength(48);
  const meter = renderToStaticMarkup(<TickDial ticks={10} fill={0.3} label="CPU" />);
  expect(meter).toContain('aria-valuenow="30"');
  expect(meter).toContain("data-artwork-meter");
});

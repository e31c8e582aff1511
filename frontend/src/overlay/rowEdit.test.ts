import { expect, test } from "vitest";
import { RowEdit } from "./rowEdit";

test("ending an edit with the unchanged text, or the text already on its way, sends nothing", () => {
  const row = new RowEdit("FPS");
  expect(row.submit()).toBeNull();
  row.type("FPS!");
  row.type("FPS");
  expect(row.submit()).toBeNull();
  row.type("Frames");
  expect(row.submit()).toBe("Frames");
  expect(row.submit()).toBeNull();
});

test("a failed submit restores the label with the failure shown; a later success hides it", () => {
  const row = new RowEdit("FPS");
  row.type("Frames");
  row.submit();
  row.labelSettled(false, "FPS");
  expect(row.snapshot()).toEqual({ text: "FPS", failed: true });
  row.type("Rate");
  expect(row.submit()).toBe("Rate");
  row.labelSettled(true, "Rate");
  expect(row.snapshot()).toEqual({ text: "Rate", failed: false });
});

test("typing after a submit keeps the user's text whatever the answer", () => {
  const row = new RowEdit("FPS");
  row.type("Frames");
  row.submit();
  row.type("Frames per second");
  row.labelSettled(false, "FPS");
  expect(row.snapshot()).toEqual({ text: "Frames per second", failed: true });
});

test("the back-end's answer to a submitted label is shown when the user has not typed since", () => {
  const row = new RowEdit("");
  row.type("  cpu ");
  row.submit();
  row.labelSettled(true, "cpu");
  expect(row.snapshot().text).toBe("cpu");
});

test("a label from elsewhere replaces the field only without an unsent edit", () => {
  const row = new RowEdit("A");
  row.follow("B");
  expect(row.snapshot().text).toBe("B");
  row.type("mine");
  row.follow("C");
  expect(row.snapshot().text).toBe("mine");
  expect(row.submit()).toBe("mine");
});

test("a failed source change shows the failure; a successful one hides it", () => {
  const row = new RowEdit("A");
  row.changeSettled(false);
  expect(row.snapshot().failed).toBe(true);
  row.changeSettled(true);
  expect(row.snapshot().failed).toBe(false);
});

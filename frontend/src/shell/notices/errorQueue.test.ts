import { beforeEach, describe, expect, test } from "vitest";
import { errorDialogOpening, errorDialogOpeningGraceMs, useErrorQueue } from "./ErrorDialog";

describe("error dialog queue", () => {
  beforeEach(() => useErrorQueue.getState().clear());

  test("a first text opens the dialog; equal texts queue once", () => {
    const q = useErrorQueue.getState();
    q.push("disk on fire");
    q.push("disk on fire");
    q.push("login failed");
    expect(useErrorQueue.getState().queue).toEqual(["disk on fire", "login failed"]);
    expect(errorDialogOpening()).toBe(true);
  });

  test("the dialog counts as opening until it reaches the page or the grace has passed", () => {
    useErrorQueue.getState().push("disk on fire");
    const since = useErrorQueue.getState().openingSince!;
    expect(errorDialogOpening(since + errorDialogOpeningGraceMs - 1)).toBe(true);
    expect(errorDialogOpening(since + errorDialogOpeningGraceMs)).toBe(false);
    useErrorQueue.getState().entered();
    expect(errorDialogOpening(since)).toBe(false);
  });

  test("a second text while the dialog is up does not restart the opening", () => {
    const q = useErrorQueue.getState();
    q.push("one");
    q.entered();
    q.push("two");
    expect(errorDialogOpening()).toBe(false);
    q.shift();
    expect(useErrorQueue.getState().queue).toEqual(["two"]);
    q.shift();
    expect(useErrorQueue.getState()).toMatchObject({ queue: [], openingSince: null });
  });
});

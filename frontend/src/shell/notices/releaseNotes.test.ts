import { expect, test } from "vitest";
import { ids } from "../../i18n/ids";
import { releaseNotes } from "./releaseNotes";

// The dialog shows a note's title and items through the catalogue, in the active language.
test("every release note's title and items are catalogue texts", () => {
  const names = releaseNotes.flatMap((note) => [note.title, ...note.items]);
  expect(names.filter((name) => !Object.hasOwn(ids, name))).toEqual([]);
});

import { expect, test } from "vitest";
import { liveBoostView, requestedContext } from "./LiveBoostPage";

test.each([
  [{ loaded: false, isAdvancedOpen: true, hasCompletedSetup: true }, "loading"],
  [{ loaded: true, isAdvancedOpen: true, hasCompletedSetup: false }, "advanced"],
  [{ loaded: true, isAdvancedOpen: false, hasCompletedSetup: true }, "dashboard"],
  [{ loaded: true, isAdvancedOpen: false, hasCompletedSetup: false }, "wizard"],
])("%j shows the %s view", (state, view) => {
  expect(liveBoostView(state)).toBe(view);
});

test.each([
  ["?context=from_optimizer", "from_optimizer"],
  ["?context=restart_setup&x=1", "restart_setup"],
  ["?context=first_use", "first_use"],
  ["?context=elsewhere", null],
  ["", null],
])("address query %j asks for context %j", (search, context) => {
  expect(requestedContext(search)).toBe(context);
});

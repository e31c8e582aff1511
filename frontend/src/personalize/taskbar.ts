// The taskbar layout panel's rules. Positions: 0 left, 1 top, 2 right, 3 bottom; sizes: 0 small,
// 1 default, 2 large (shown as default); smaller icons: 0 always, 2 when full, 1 never.

export const positionOrder = [3, 1, 0, 2] as const;

export const isSideBar = (location: number): boolean => location === 0 || location === 2;

// The size the panel shows: a side bar cannot be small, and large reads as default.
export function shownSize(location: number, stored: number): number {
  if (isSideBar(location) && stored === 0) return 1;
  return stored === 2 ? 1 : stored;
}

export const sizeChoices = (location: number): number[] => (isSideBar(location) ? [1] : [0, 1]);

export const smallerIconsEnabled = (location: number, stored: number): boolean => shownSize(location, stored) !== 0;

export const smallerIconChoices = [0, 2, 1] as const;

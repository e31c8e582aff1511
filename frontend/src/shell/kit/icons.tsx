"use client";
// Icons by name, in the family the icon provider chooses (the active artwork style's): standard
// (24-unit round stroke outlines), tactical (the same drawings in thin square-capped, mitred
// strokes) or sketch (round strokes doubled like a pencil line and roughened through the
// "artwork-sketch" displacement the theme provider defines).
// Icons that point along the reading direction (chevrons, leaving, sending) carry `data-mirror`
// and turn in right-to-left languages (globals.css).
import type { CSSProperties } from "react";
import { useIconFamily, type IconFamily } from "../startup/kit";

const standard: Record<string, string> = {
  home: "M4 11 12 4l8 7M6 9.5V20h4.5v-5.5h3V20H18V9.5",
  monitor: "M3.5 5h17v11h-17zM9 20h6M12 16v4",
  network:
    "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3.6 9h16.8M3.6 15h16.8M12 3c2.5 2.6 3.6 5.6 3.6 9s-1.1 6.4-3.6 9c-2.5-2.6-3.6-5.6-3.6-9s1.1-6.4 3.6-9z",
  barChart: "M4 20h16M7 16v-5M12 16V6M17 16v-8",
  bolt: "M13 3 5 13.5h6L10 21l8-10.5h-6z",
  play: "M8 5.5v13l10.5-6.5z",
  liveBoost: "M5 19c1-5 4-9 9-11l-2 4 5-1c-1.5 5-5.5 8-12 8zM14 8l3-4",
  adjustmentsHorizontal: "M4 7h9M17 7h3M4 12h3M11 12h9M4 17h11M19 17h1M13 5v4M7 10v4M15 15v4",
  health:
    "M12 20s-7.5-4.5-7.5-10A4.2 4.2 0 0 1 12 7.4a4.2 4.2 0 0 1 7.5 2.6C19.5 15.5 12 20 12 20zM4.5 12.5h4l1.5-2.5 2.5 5 1.5-2.5h5",
  lifebuoy:
    "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM5.6 5.6l3.6 3.6M14.8 14.8l3.6 3.6M18.4 5.6l-3.6 3.6M9.2 14.8l-3.6 3.6",
  settings:
    "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM10.3 3.5h3.4l.5 2.4 1.7 1 2.3-.8 1.7 2.9-1.8 1.6v2l1.8 1.6-1.7 2.9-2.3-.8-1.7 1-.5 2.4h-3.4l-.5-2.4-1.7-1-2.3.8-1.7-2.9L6 13v-2L4.2 9.4l1.7-2.9 2.3.8 1.7-1z",
  chevronRight: "M9 6l6 6-6 6",
  chevronLeft: "M15 6l-6 6 6 6",
  chevronDown: "M6 9l6 6 6-6",
  windowMinimize: "M6 12h12",
  windowMaximize: "M6 6h12v12H6z",
  windowRestore: "M8 8h10v10H8zM6 16V6h10",
  close: "M6 6l12 12M18 6 6 18",
  grip: "M8 8h8M8 12h8M8 16h8",
  keyboard: "M3.5 7h17v10h-17zM7 10.5h.01M10.5 10.5h.01M14 10.5h.01M17 10.5h.01M8 14h8",
  hourglass: "M7 4h10M7 20h10M8 4c0 4.5 8 4.5 8 8s-8 3.5-8 8M16 4c0 4.5-8 4.5-8 8s8 3.5 8 8",
  volume: "M4 9.5h3.5L12 6v12l-4.5-3.5H4zM15.5 9.5a3.5 3.5 0 0 1 0 5M18 7a7 7 0 0 1 0 10",
  filter: "M4 5h16l-6 7.5V19l-4-2v-4.5z",
  scale: "M12 4v16M8 20h8M5 8h14M5 8l-2.5 6a2.5 2.5 0 0 0 5 0zM19 8l-2.5 6a2.5 2.5 0 0 0 5 0zM12 4l-1.5 1.5h3z",
  stop: "M7 7h10v10H7z",
  plus: "M12 5v14M5 12h14",
  menu: "M4 7h16M4 12h16M4 17h16",
  warning: "M12 4 2.8 20h18.4zM12 10v4.5M12 17.3v.2",
  lock: "M6 11h12v9H6zM8.5 11V8a3.5 3.5 0 0 1 7 0v3",
  book: "M4 5.5C6.5 4.5 9.5 4.5 12 6c2.5-1.5 5.5-1.5 8-.5V19c-2.5-1-5.5-1-8 .5-2.5-1.5-5.5-1.5-8-.5zM12 6v13.5",
  refresh: "M19 12a7 7 0 1 1-2-4.9M19 4v4h-4",
  download: "M12 4v11M7 10l5 5 5-5M5 20h14",
  check: "M5 12.5l4.5 4.5L19 7.5",
  checkDouble: "M2.5 12.5 7 17l9.5-9.5M11 16l1 1 9.5-9.5",
  wifi: "M2.5 9a14 14 0 0 1 19 0M5.5 12.5a9.5 9.5 0 0 1 13 0M8.5 16a5 5 0 0 1 7 0M12 19.5v.1",
  chat: "M4 5h16v11H9l-5 4z",
  info: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v5M12 7.8v.2",
  mail: "M3.5 6h17v12h-17zM3.5 6.5 12 13l8.5-6.5",
  pencil: "M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4",
  trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
  logout: "M14 4H5v16h9M10 12h10M16.5 8.5 20 12l-3.5 3.5",
  externalLink: "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
  send: "M20.5 3.5 3.5 10.5l7 3 3 7zM20.5 3.5l-10 10",
  thermometer: "M10 14.5V5a2 2 0 0 1 4 0v9.5a3.5 3.5 0 1 1-4 0zM12 9v7",
  clock: "M12 3.5a8.5 8.5 0 1 0 0 17 8.5 8.5 0 0 0 0-17zM12 7.5V12l3 2",
  activity: "M3 12h4l2.5-6 5 12 2.5-6h4",
  arrowDown: "M12 5v14M6 13l6 6 6-6",
  arrowUp: "M12 19V5M6 11l6-6 6 6",
  cpu: "M7 7h10v10H7zM10 10h4v4h-4zM9.5 3.5V7M14.5 3.5V7M9.5 17v3.5M14.5 17v3.5M3.5 9.5H7M3.5 14.5H7M17 9.5h3.5M17 14.5h3.5",
  gpu: "M3 7h18v10H3zM3 17v2.5M8 10.5a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM16 10.5a2 2 0 1 0 0 4 2 2 0 0 0 0-4zM7 17v2.5h10V17",
  memory: "M3.5 8h17v8h-17zM7 8v8M10.5 8v8M14 8v8M17.5 8v8M5 16v2.5M19 16v2.5",
  storage: "M4.5 5h15v14h-15zM4.5 14h15M8 16.5h.01M15 16.5h2.5",
  shield: "M12 3.5 5 6v5.5c0 4.2 3 7.6 7 9 4-1.4 7-4.8 7-9V6z",
  palette:
    "M12 3.5a8.5 8.5 0 1 0 0 17c1.4 0 1.9-1 1.5-2.1-.5-1.3.3-2.4 1.7-2.4h1.8a3.5 3.5 0 0 0 3.5-3.5c0-5-3.8-9-8.5-9zM8 11h.01M10.5 7.5h.01M15 7.5h.01M17 11h.01",
  copy: "M9 9h10v11H9zM5 15V4h10",
  eye: "M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
  eyeOff:
    "M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM4 4l16 16",
  star: "M12 3.8l2.5 5.2 5.7.8-4.1 4 1 5.6-5.1-2.7-5.1 2.7 1-5.6-4.1-4 5.7-.8z",
  gamepad:
    "M7 8h10a4 4 0 0 1 4 4v2.5a2.5 2.5 0 0 1-4.5 1.5L15 14H9l-1.5 2a2.5 2.5 0 0 1-4.5-1.5V12a4 4 0 0 1 4-4zM8 10v3M6.5 11.5h3M15.5 11h.01M17.5 12.5h.01",
  search: "M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5 20 20",
  grid: "M4.5 4.5h6v6h-6zM13.5 4.5h6v6h-6zM4.5 13.5h6v6h-6zM13.5 13.5h6v6h-6z",
  app: "M3.5 5h17v14h-17zM3.5 15.5h17M7 17.3h.01M10 17.3h.01M13 17.3h.01",
  document: "M6 3.5h8l4 4V20.5H6zM14 3.5v4h4M9 12h6M9 15.5h6",
  colorStroke: "M12 3.5c3 4 5.5 6.8 5.5 10a5.5 5.5 0 0 1-11 0c0-3.2 2.5-6 5.5-10zM9.5 14.5a2.5 2.5 0 0 0 2.5 2.5",
  layers: "M12 4 3.5 8.5 12 13l8.5-4.5zM3.5 12.5 12 17l8.5-4.5M3.5 16.5 12 21l8.5-4.5",
  ai: "M5 5h14v14H5zM9 9h6v6H9zM9 2.5V5M15 2.5V5M9 19v2.5M15 19v2.5M2.5 9H5M2.5 15H5M19 9h2.5M19 15h2.5",
  video: "M3.5 6.5h12v11h-12zM15.5 10.5l5-3v9l-5-3z",
  pictureInPicture: "M3.5 5.5h17v13h-17zM12.5 12h6v4.5h-6z",
  rocket:
    "M14.5 4.5c2.6-1 4.5-1 5-.5s.5 2.4-.5 5l-6 6-4-4zM9 11l-3.5.5L3.5 14l4 1M13 15l-.5 3.5L10 20.5l-1-4M6.5 17.5 4 20",
  cursor: "M5 3.5 18.5 12l-6 1.5 3.5 6.5-2.5 1.5-3.5-6.5L5.5 19z",
  users:
    "M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM3 20c0-3.3 2.7-6 6-6s6 2.7 6 6M16 4.3a3.5 3.5 0 0 1 0 6.4M18 14.3c2 .8 3 2.8 3 5.7",
  share:
    "M18 8a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM6 14.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM18 21a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5zM8.2 10.8l7.6-4.1M8.2 13.2l7.6 4.1",
  pin: "M9 4h6l-1 5 3 3v2H7v-2l3-3zM12 14v6",
  folder: "M3.5 6.5h6l2 2h9v10h-17z",
  sparkle:
    "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM18.5 15.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z",
};

const mirrored = new Set(["chevronRight", "chevronLeft", "logout", "send"]);

export const iconNames = Object.keys(standard);

interface Family {
  strokeScale: number;
  linecap: "round" | "square";
  linejoin: "round" | "miter";
  filter?: string;
  // A second, fainter pass slightly offset, as a pencil goes over a line twice.
  retrace?: boolean;
}
const families: Record<IconFamily, Family> = {
  standard: { strokeScale: 1, linecap: "round", linejoin: "round" },
  tactical: { strokeScale: 0.72, linecap: "square", linejoin: "miter" },
  sketch: { strokeScale: 1.1, linecap: "round", linejoin: "round", filter: "url(#artwork-sketch)", retrace: true },
};

export function Icon({
  name,
  size = 18,
  stroke = 1.75,
  style,
  label,
}: {
  name: string;
  size?: number;
  stroke?: number;
  style?: CSSProperties;
  label?: string;
}) {
  const familyName = useIconFamily();
  const family = families[familyName];
  const d = standard[name] ?? standard.info!;
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={stroke * family.strokeScale}
      strokeLinecap={family.linecap}
      strokeLinejoin={family.linejoin}
      strokeMiterlimit={family.linejoin === "miter" ? 8 : undefined}
      style={style}
      data-icon={name}
      data-icon-family={familyName}
      data-mirror={mirrored.has(name) ? "" : undefined}
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      <g filter={family.filter}>
        <path d={d} />
        {family.retrace && (
          <path
            d={d}
            transform="translate(0.45 -0.35) rotate(0.8 12 12)"
            strokeOpacity={0.45}
            strokeWidth={stroke * 0.6}
          />
        )}
      </g>
    </svg>
  );
}

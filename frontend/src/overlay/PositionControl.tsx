"use client";
// The overlay position: a 16:9 monitor outline with a marker at the anchor point, moved by
// dragging (the pointer is captured) or by the arrow keys; "Snap to corners" keeps it in a
// corner. Every change is passed on at once.
import { Switch } from "@mantine/core";
import { useRef, useState } from "react";
import { textOf } from "../shell/kit/texts";
import { arrowMove, pointIn, snapPosition, type Position } from "./position";
import css from "./overlay.module.css";

const percent = (v: number) => Math.round(v * 100);

export function PositionControl({
  position,
  onChange,
  describedBy,
}: {
  position: Position;
  onChange(p: Position): void;
  describedBy?: string;
}) {
  const [snap, setSnap] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const [x, y] = position;
  const change = (p: Position) => {
    if (p[0] !== x || p[1] !== y) onChange(p);
  };
  const follow = (e: React.PointerEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (rect) change(pointIn(rect, e.clientX, e.clientY, snap));
  };
  return (
    <div className={css.position}>
      <div ref={box} className={css.preview} role="group" aria-label={textOf("ovPositionPreview")}>
        <div
          className={css.marker}
          role="slider"
          tabIndex={0}
          aria-label={textOf("ovPositionMarker")}
          aria-describedby={describedBy}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent(x)}
          aria-valuetext={textOf("ovPositionValue", { 0: percent(x), 1: percent(y) })}
          data-x={x}
          data-y={y}
          style={{ left: `${x * 100}%`, top: `${y * 100}%`, transform: `translate(${-x * 100}%, ${-y * 100}%)` }}
          onPointerDown={(e) => {
            e.currentTarget.setPointerCapture(e.pointerId);
            e.currentTarget.focus();
            dragging.current = true;
          }}
          onPointerMove={(e) => {
            if (dragging.current) follow(e);
          }}
          onPointerUp={(e) => {
            if (!dragging.current) return;
            dragging.current = false;
            follow(e);
          }}
          onLostPointerCapture={() => {
            dragging.current = false;
          }}
          onKeyDown={(e) => {
            const next = arrowMove(position, e.key, snap);
            if (!next) return;
            e.preventDefault();
            change(next);
          }}
        />
      </div>
      <Switch
        label={textOf("ovSnapToCorners")}
        checked={snap}
        onChange={(e) => {
          const on = e.currentTarget.checked;
          setSnap(on);
          if (on) change(snapPosition(position));
        }}
      />
    </div>
  );
}

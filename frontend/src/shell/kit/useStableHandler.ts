"use client";
import { useLayoutEffect, useRef, useState } from "react";

// A handler of one identity for the component's life that always calls the latest `fn`, so a
// memoised child it is passed to does not render again when only the closure changed.
export function useStableHandler<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useState(
    () =>
      (...args: A) =>
        latest.current(...args),
  )[0];
}

"use client";
// Shows and focuses this window when it mounts; a failure is logged with `failure` before it.
import { useEffect } from "react";
import { errorDetail, safeLogError } from "../bridge/errors";
import { currentWindow } from "../bridge/platform";

export function ShowOnMount({ failure }: { failure: string }) {
  useEffect(() => {
    const w = currentWindow();
    void (async () => {
      try {
        if (!(await w.isVisible())) await w.show();
        if (!(await w.isFocused())) await w.setFocus();
      } catch (error) {
        safeLogError(`${failure}${errorDetail(error)}`);
      }
    })();
  }, [failure]);
  return null;
}

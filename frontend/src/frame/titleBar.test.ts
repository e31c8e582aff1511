import { describe, expect, test } from "vitest";
import type { AppWindow } from "../shell/bridge/platform";
import { minimizeMainWindow } from "./TitleBar";

function window(closeFails = false) {
  const done: string[] = [];
  const w = {
    label: "main",
    minimize: async () => void done.push("minimize"),
    close: async () => {
      if (closeFails) throw new Error("close refused");
      done.push("close");
    },
  } as unknown as AppWindow;
  return { w, done };
}

describe("title bar Minimize", () => {
  const cases: { name: string; flag: unknown; tray: "ok" | "fails"; closeFails?: boolean; want: string[] }[] = [
    { name: "to tray", flag: true, tray: "ok", want: ["get_flag", "start_tray_app", "close"] },
    {
      name: "tray start fails: minimised",
      flag: true,
      tray: "fails",
      want: ["get_flag", "start_tray_app", "minimize"],
    },
    {
      name: "close fails: minimised",
      flag: true,
      tray: "ok",
      closeFails: true,
      want: ["get_flag", "start_tray_app", "minimize"],
    },
    { name: "option off", flag: false, tray: "ok", want: ["get_flag", "minimize"] },
    { name: "unreadable option", flag: new Error("db"), tray: "ok", want: ["get_flag", "minimize"] },
  ];
  for (const c of cases)
    test(c.name, async () => {
      const { w, done } = window(c.closeFails);
      const call = async (command: string, args?: Record<string, unknown>) => {
        done.push(command);
        if (command === "get_flag") {
          expect(args).toEqual({ key: "minimizeToTray" });
          if (c.flag instanceof Error) throw c.flag;
          return c.flag;
        }
        if (command === "start_tray_app") {
          expect(args).toEqual({ target: "main" });
          if (c.tray === "fails") throw new Error("no tray");
        }
        if (command === "log_message") done.pop();
        return null;
      };
      await minimizeMainWindow(w, call as never);
      expect(done).toEqual(c.want);
    });
});

import { expect, test } from "vitest";
import { byteSize, nextSort, pageSize, percentText, tablePage, type Sort } from "./processTable";
import type { ProcessEntry } from "./processSnapshot";

const p = (
  name: string,
  pid: number,
  mem: number | null,
  cpu: number | null,
  path: string | null = null,
): ProcessEntry => ({
  name,
  pid,
  working_set_bytes: mem,
  executable_path: path,
  average_cpu_percent: cpu,
});
const list = [
  p("System Idle Process", 0, 8, 90),
  p("System", 4, 100, 1),
  p("chrome.exe", 300, 500, 2, "C:\\Chrome\\chrome.exe"),
  p("Discord.exe", 200, 400, 2, "C:\\Discord\\Discord.exe"),
  p("csrss.exe", 100, null, null),
  p("explorer.exe", 500, 900, 5, "C:\\Windows\\explorer.exe"),
  p("audiodg.exe", 600, 50, null, "C:\\Windows\\audiodg.exe"),
  p("chrome.exe", 250, 500, 2, "C:\\Chrome\\chrome.exe"),
];
const order = (sort: Sort, search = "") => tablePage(list, search, sort, 1).rows.map((r) => r.pid);

test.each<[string, Sort, number[]]>([
  // Equal CPU: the smaller working set first, then name, then PID; PIDs 0 and 4 never listed.
  ["Average CPU descending (the default)", { column: "cpu", direction: "desc" }, [500, 200, 250, 300, 600, 100]],
  [
    "Average CPU ascending keeps missing values last",
    { column: "cpu", direction: "asc" },
    [200, 250, 300, 500, 600, 100],
  ],
  ["Memory descending, missing last", { column: "memory", direction: "desc" }, [500, 250, 300, 200, 600, 100]],
  ["Memory ascending, missing last", { column: "memory", direction: "asc" }, [600, 200, 250, 300, 500, 100]],
  [
    "Name ascending, case-insensitive, PID breaks ties",
    { column: "name", direction: "asc" },
    [600, 250, 300, 100, 200, 500],
  ],
  ["PID descending", { column: "pid", direction: "desc" }, [600, 500, 300, 250, 200, 100]],
  ["Path descending, missing last", { column: "path", direction: "desc" }, [500, 600, 200, 250, 300, 100]],
])("%s", (_, sort, expected) => {
  expect(order(sort)).toEqual(expected);
});

test("the sorted column flips; another starts ascending for name and path, descending otherwise", () => {
  expect(nextSort({ column: "cpu", direction: "desc" }, "cpu")).toEqual({ column: "cpu", direction: "asc" });
  expect(nextSort({ column: "cpu", direction: "desc" }, "name")).toEqual({ column: "name", direction: "asc" });
  expect(nextSort({ column: "name", direction: "asc" }, "path")).toEqual({ column: "path", direction: "asc" });
  expect(nextSort({ column: "name", direction: "asc" }, "pid")).toEqual({ column: "pid", direction: "desc" });
  expect(nextSort({ column: "name", direction: "asc" }, "memory")).toEqual({ column: "memory", direction: "desc" });
});

test("search matches name, PID digits and path as plain text, never as a pattern", () => {
  const pid = { column: "pid", direction: "asc" } as const;
  expect(order(pid, "CHROME")).toEqual([250, 300]);
  expect(order(pid, "50")).toEqual([250, 500]);
  expect(order(pid, "windows\\")).toEqual([500, 600]);
  expect(order(pid, ".*")).toEqual([]);
  expect(order(pid, "idle")).toEqual([]);
});

test("pages of 15, the page kept within range", () => {
  const many = Array.from({ length: 40 }, (_, i) => p(`app${i}.exe`, 1000 + i, i, null));
  const sort = { column: "pid", direction: "asc" } as const;
  expect(tablePage(many, "", sort, 1)).toMatchObject({ page: 1, totalPages: 3, matching: 40 });
  expect(tablePage(many, "", sort, 3).rows.map((r) => r.pid)).toEqual(Array.from({ length: 10 }, (_, i) => 1030 + i));
  expect(tablePage(many, "", sort, 9).page).toBe(3);
  expect(tablePage([], "", sort, 2)).toMatchObject({ page: 1, totalPages: 1, rows: [] });
  expect(tablePage(many, "", sort, 1).rows).toHaveLength(pageSize);
});

test.each([
  [null, "—"],
  [0, "0 B"],
  [1023, "1023 B"],
  [1024, "1 KB"],
  [1536, "1.5 KB"],
  [1024 * 1024 * 1.25, "1.3 MB"],
  [3.5 * 1024 ** 3, "3.5 GB"],
  [2 * 1024 ** 4, "2 TB"],
  [4096 * 1024 ** 4, "4096 TB"],
])("%s bytes read %s", (bytes, text) => {
  expect(byteSize(bytes)).toBe(text);
});

test("CPU cells: one decimal and %, or a dash", () => {
  expect([percentText(null), percentText(0), percentText(12.345)]).toEqual(["—", "0.0%", "12.3%"]);
});

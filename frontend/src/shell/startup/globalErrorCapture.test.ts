import { describe, expect, test } from "vitest";
import { rejectionText, runtimeErrorText } from "./globalErrorCapture";

describe("global error capture texts", () => {
  test("a runtime error with a stack", () => {
    const error = new TypeError("x is undefined");
    error.stack = "TypeError: x is undefined\n    at f (page.js:3:7)";
    expect(
      runtimeErrorText({
        message: "Uncaught TypeError: x is undefined",
        filename: "http://h/page.js",
        lineno: 3,
        colno: 7,
        error,
      }),
    ).toBe(
      "Runtime Error:\nMessage: Uncaught TypeError: x is undefined\nSource: http://h/page.js\nLocation: Line 3, Column 7\nStack Trace:\nTypeError: x is undefined\n    at f (page.js:3:7)\n",
    );
  });

  test("a runtime error without source or stack", () => {
    const error = new RangeError("too far");
    error.stack = "";
    expect(runtimeErrorText({ message: "too far", error })).toBe(
      "Runtime Error:\nMessage: too far\nError: RangeError - too far\n",
    );
  });

  const rejections: [string, unknown, string][] = [
    ["an object, as indented JSON", { code: 7 }, 'Unhandled Promise Rejection:\nReason: {\n  "code": 7\n}\n'],
    ["a text", "no_nodes", "Unhandled Promise Rejection:\nReason: no_nodes\n"],
    ["nothing", undefined, "Unhandled Promise Rejection:\nReason: undefined\n"],
  ];
  test.each(rejections)("a rejection with %s", (_name, reason, text) => {
    expect(rejectionText(reason)).toBe(text);
  });

  test("a rejection with an error names it and adds its stack", () => {
    const error = new Error("lost");
    error.stack = "Error: lost\n    at g";
    expect(rejectionText(error)).toBe(
      "Unhandled Promise Rejection:\nError: Error - lost\nStack Trace:\nError: lost\n    at g\n",
    );
  });
});

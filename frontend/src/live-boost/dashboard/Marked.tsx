// A catalogue text with marked parts ("<0>…</0>"), each drawn by `part`; without a drawing for
// its number a part is plain text.
import { Fragment, type ReactNode } from "react";

export function Marked({ text, parts = {} }: { text: string; parts?: Record<number, (inner: string) => ReactNode> }) {
  const out: ReactNode[] = [];
  const pattern = /<(\d+)>(.*?)<\/\1>/g;
  let at = 0;
  for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
    out.push(text.slice(at, m.index));
    const draw = parts[Number(m[1])];
    out.push(<Fragment key={m.index}>{draw ? draw(m[2]!) : m[2]}</Fragment>);
    at = m.index + m[0].length;
  }
  out.push(text.slice(at));
  return <>{out}</>;
}

// Loads the frame-time chart of one recording range by range: one request outstanding, each
// numbered, a time-out with a doubling retry delay, the answers that count, and the overview
// that sets the domain.
import {
  nextPlan,
  provisionalDomain,
  sameRange,
  shownPoints,
  widthOf,
  type ChartPlan,
  type ChartPoint,
  type ChartSeries,
  type Range,
} from "./chartPlan";

export interface ChartLoaderEffects {
  invoke(args: { id: string; min: number; max: number; numPoints: number; requestId: number }): Promise<unknown>;
  setTimer(ms: number, run: () => void): () => void;
  warn(message: string, error: unknown): void;
}

export interface ChartView {
  domain: Range;
  visible: Range;
  overview: ChartSeries | null;
  detail: ChartSeries | null;
  points: ChartPoint[];
}

export const answerTimeoutMs = 1000;
export const firstRetryMs = 1000;
export const longestRetryMs = 8000;

interface Sent {
  requestId: number;
  plan: ChartPlan;
  cancelTimeout: () => void;
}

const samePlan = (a: ChartPlan, b: ChartPlan) =>
  a.kind === b.kind && a.points === b.points && sameRange(a.range, b.range);

// The domain of a recording from its start and stop ticks, provisional without both.
export function chartDomain(started: number | null, stopped: number | null, frequency: number | null): Range {
  if (started === null || stopped === null) return provisionalDomain;
  const f = frequency !== null && frequency > 0 ? frequency : 10_000_000;
  return { min: 0, max: Math.max(0, (stopped - started) / f) };
}

// Reads an event payload: {requestId, points: [{seconds, frametime}]}.
export function chartAnswer(payload: unknown): { requestId: number; points: ChartPoint[] } | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as { requestId?: unknown; points?: unknown };
  if (typeof p.requestId !== "number" || !Array.isArray(p.points)) return null;
  const points: ChartPoint[] = [];
  for (const e of p.points) {
    if (typeof e !== "object" || e === null) continue;
    const { seconds, frametime } = e as { seconds?: unknown; frametime?: unknown };
    if (typeof seconds !== "number") continue;
    points.push({ seconds, frametime: typeof frametime === "number" ? frametime : null });
  }
  return { requestId: p.requestId, points };
}

export class ChartLoader {
  private domain: Range;
  private visible: Range;
  private overview: ChartSeries | null = null;
  private detail: ChartSeries | null = null;
  private counter = 0;
  private lastSent: Sent | null = null;
  private outstanding: Sent | null = null;
  private retry: { plan: ChartPlan; cancel: () => void } | null = null;
  private retryMs = firstRetryMs;
  private closed = false;
  private readonly observers = new Set<() => void>();
  private view: ChartView;

  constructor(
    private readonly id: string,
    domain: Range,
    private quality: number,
    private readonly detailsOnly: boolean,
    private readonly effects: ChartLoaderEffects,
  ) {
    this.domain = domain;
    this.visible = domain;
    this.view = this.makeView();
  }

  readonly snapshot = (): ChartView => this.view;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  start(): void {
    this.plan();
  }

  close(): void {
    this.closed = true;
    this.outstanding?.cancelTimeout();
    this.outstanding = null;
    this.retry?.cancel();
    this.retry = null;
  }

  get zoomed(): boolean {
    return !sameRange(this.visible, this.domain);
  }

  setVisible(range: Range): void {
    if (sameRange(range, this.visible)) return;
    this.visible = range;
    this.changed();
    this.plan();
  }

  // Another quality: the whole domain again, nothing held, no retry pending.
  setQuality(quality: number): void {
    this.quality = quality;
    this.visible = this.domain;
    this.overview = null;
    this.detail = null;
    this.retry?.cancel();
    this.retry = null;
    this.retryMs = firstRetryMs;
    this.outstanding?.cancelTimeout();
    this.outstanding = null;
    this.changed();
    this.plan();
  }

  onAnswer(payload: unknown): void {
    const answer = chartAnswer(payload);
    if (!answer || this.closed) return;
    const accepted =
      this.outstanding ?? (this.lastSent && this.lastSent.requestId === answer.requestId ? this.lastSent : null);
    if (!accepted || accepted.requestId !== answer.requestId) return;
    accepted.cancelTimeout();
    this.outstanding = null;
    if (this.detailsOnly && answer.points.length < 2) {
      this.scheduleRetry(accepted.plan);
      return;
    }
    this.retryMs = firstRetryMs;
    if (this.retry && samePlan(this.retry.plan, accepted.plan)) {
      this.retry.cancel();
      this.retry = null;
    }
    const series: ChartSeries = {
      range: accepted.plan.range,
      requestedPoints: accepted.plan.points,
      points: answer.points,
    };
    if (accepted.plan.kind === "overview") {
      if (answer.points.length >= 2 && !this.zoomed) {
        this.domain = { min: answer.points[0]!.seconds, max: answer.points[answer.points.length - 1]!.seconds };
        this.visible = this.domain;
        series.range = this.domain;
        this.detail = null;
      }
      this.overview = series;
    } else {
      this.detail = series;
    }
    this.changed();
    this.plan();
  }

  private plan(): void {
    if (this.closed) return;
    const plan = nextPlan(this.overview, this.detail, this.visible, this.domain, this.quality);
    if (!plan) return;
    if (this.outstanding && samePlan(this.outstanding.plan, plan)) return;
    if (this.retry) {
      if (samePlan(this.retry.plan, plan)) return;
      this.retry.cancel();
      this.retry = null;
    }
    this.send(plan);
  }

  private send(plan: ChartPlan): void {
    this.outstanding?.cancelTimeout();
    const requestId = ++this.counter;
    const sent: Sent = { requestId, plan, cancelTimeout: () => {} };
    sent.cancelTimeout = this.effects.setTimer(answerTimeoutMs, () => this.failed(sent));
    this.outstanding = sent;
    this.lastSent = sent;
    this.effects
      .invoke({ id: this.id, min: plan.range.min, max: plan.range.max, numPoints: plan.points, requestId })
      .catch((error: unknown) => {
        this.effects.warn("frame_chart invoke failed:", error);
        this.failed(sent);
      });
  }

  private failed(sent: Sent): void {
    if (this.closed || this.outstanding !== sent) return;
    sent.cancelTimeout();
    this.outstanding = null;
    this.scheduleRetry(sent.plan);
  }

  private scheduleRetry(plan: ChartPlan): void {
    this.retry?.cancel();
    const delay = this.retryMs;
    this.retryMs = Math.min(longestRetryMs, this.retryMs * 2);
    const retry = {
      plan,
      cancel: this.effects.setTimer(delay, () => {
        if (this.retry !== retry) return;
        this.retry = null;
        this.send(plan);
      }),
    };
    this.retry = retry;
  }

  private makeView(): ChartView {
    return {
      domain: this.domain,
      visible: this.visible,
      overview: this.overview,
      detail: this.detail,
      points: widthOf(this.visible) >= 0 ? shownPoints(this.overview, this.detail, this.visible, this.quality) : [],
    };
  }

  private changed(): void {
    this.view = this.makeView();
    for (const o of this.observers) o();
  }
}

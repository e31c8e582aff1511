// One item row's editing: the label field keeps the user's text and submits it when editing
// ends; nothing goes out for the item's own label or an edit already on its way. A failed label
// or other change of the row shows "Update failed" (the field returns to the item's label when the user has
// not typed since); a later success hides it. A label arriving from the back-end replaces the
// field only while the user has no unsent edit.
export interface RowEditState {
  text: string;
  failed: boolean;
}

export class RowEdit {
  private label: string;
  private text: string;
  private failed = false;
  private typedSinceSubmit = false;
  private sending: string | null = null;
  private state: RowEditState;
  private readonly observers = new Set<() => void>();

  constructor(label: string) {
    this.label = label;
    this.text = label;
    this.state = { text: label, failed: false };
  }

  readonly snapshot = (): RowEditState => this.state;
  readonly subscribe = (observer: () => void): (() => void) => {
    this.observers.add(observer);
    return () => this.observers.delete(observer);
  };

  type(text: string): void {
    this.text = text;
    this.typedSinceSubmit = true;
    this.publish();
  }

  // The label to send when editing ends, or null when nothing is to be sent.
  submit(): string | null {
    const text = this.text;
    if (text === this.label || text === this.sending) return null;
    this.sending = text;
    this.typedSinceSubmit = false;
    return text;
  }

  // The answer to a submitted label; `label` is the item's label after it.
  labelSettled(ok: boolean, label: string): void {
    this.sending = null;
    this.label = label;
    this.failed = !ok;
    if (!this.typedSinceSubmit) this.text = label;
    this.publish();
  }

  // The answer to another change of the row (its source; on some pages its removal or game).
  changeSettled(ok: boolean): void {
    this.failed = !ok;
    this.publish();
  }

  // The item's label as the back-end holds it now.
  follow(label: string): void {
    if (label === this.label) return;
    const unsent = this.typedSinceSubmit && this.text !== this.label;
    this.label = label;
    if (!unsent && this.sending === null) this.text = label;
    this.publish();
  }

  private publish(): void {
    if (this.state.text === this.text && this.state.failed === this.failed) return;
    this.state = { text: this.text, failed: this.failed };
    for (const o of this.observers) o();
  }
}

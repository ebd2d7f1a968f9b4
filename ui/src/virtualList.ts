// Fixed-row-height virtual list: only the rows in view (plus a margin) exist in the DOM, so a
// catalogue of thousands of elements scrolls and filters without stalling the web view.

export interface VirtualListOptions<T> {
  rowHeight: number;
  overscan?: number;
  render(item: T, row: HTMLElement, index: number): void;
  onRangeChange?(first: number, last: number): void;
}

export class VirtualList<T> {
  readonly root: HTMLElement;
  private readonly spacer: HTMLElement;
  private items: T[] = [];
  private rows = new Map<number, HTMLElement>();
  private pool: HTMLElement[] = [];
  private first = -1;
  private last = -1;
  private frame = 0;
  private seenFirst = -1;
  private seenLast = -1;

  constructor(private readonly opts: VirtualListOptions<T>) {
    this.root = document.createElement("div");
    this.root.className = "vlist";
    this.root.setAttribute("role", "list");
    this.spacer = document.createElement("div");
    this.spacer.className = "vlist-spacer";
    this.root.appendChild(this.spacer);
    this.root.addEventListener("scroll", () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(this.root);
  }

  setItems(items: T[]): void {
    this.items = items;
    this.spacer.style.height = items.length * this.opts.rowHeight + "px";
    for (const [, row] of this.rows) this.release(row);
    this.rows.clear();
    this.first = this.last = -1;
    this.update();
  }

  get length(): number {
    return this.items.length;
  }

  /** Re-renders the rows in view (state changes such as cached or playing). */
  refresh(): void {
    for (const [i, row] of this.rows) this.opts.render(this.items[i], row, i);
  }

  /** Re-renders one item's row if it is in view. */
  refreshIndex(i: number): void {
    const row = this.rows.get(i);
    if (row) this.opts.render(this.items[i], row, i);
  }

  rowFor(i: number): HTMLElement | undefined {
    return this.rows.get(i);
  }

  scrollToIndex(i: number): void {
    const h = this.opts.rowHeight;
    const top = i * h;
    if (top < this.root.scrollTop) this.root.scrollTop = top;
    else if (top + h > this.root.scrollTop + this.root.clientHeight) this.root.scrollTop = top + h - this.root.clientHeight;
    this.update();
  }

  /** The rows the user actually sees (without the overscan margin); [-1, -1] before the first layout. */
  visibleRange(): [number, number] {
    return [this.seenFirst, this.seenLast];
  }

  private schedule(): void {
    if (!this.frame) this.frame = requestAnimationFrame(() => ((this.frame = 0), this.update()));
  }

  private release(row: HTMLElement): void {
    row.remove();
    this.pool.push(row);
  }

  private update(): void {
    const h = this.opts.rowHeight;
    const over = this.opts.overscan ?? 6;
    const view = this.root.clientHeight || 600;
    const first = Math.max(0, Math.floor(this.root.scrollTop / h) - over);
    const last = Math.min(this.items.length - 1, Math.ceil((this.root.scrollTop + view) / h) + over);
    this.seenFirst = this.items.length ? Math.floor(this.root.scrollTop / h) : -1;
    this.seenLast = Math.min(this.items.length - 1, Math.ceil((this.root.scrollTop + view) / h) - 1);
    if (first === this.first && last === this.last) return;
    for (const [i, row] of this.rows) {
      if (i < first || i > last) {
        this.release(row);
        this.rows.delete(i);
      }
    }
    for (let i = first; i <= last; i++) {
      if (this.rows.has(i)) continue;
      const row = this.pool.pop() ?? document.createElement("div");
      row.className = "vrow";
      row.setAttribute("role", "listitem");
      row.style.transform = `translateY(${i * h}px)`;
      row.style.height = h + "px";
      row.dataset.index = String(i);
      this.opts.render(this.items[i], row, i);
      this.root.appendChild(row);
      this.rows.set(i, row);
    }
    this.first = first;
    this.last = last;
    this.opts.onRangeChange?.(this.seenFirst, this.seenLast);
  }
}

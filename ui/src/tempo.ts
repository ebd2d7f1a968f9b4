// The Standalone clock's tempo as the page takes it in: typed text and tapped beats. Pure, so
// that the unit tests run it without a page.
/** The tempi the Standalone's clock runs at (the plug-in refuses any other). */
export const kClockMinBpm = 60;
export const kClockMaxBpm = 180;

/** Taps further apart than this start a new count. */
export const kTapResetMs = 2000;
/** The taps averaged: the last few, so that a tempo change is followed within a bar. */
const kTapsKept = 5;

/** A typed tempo: whole BPM within the clock's range, or null. */
export function parseTempo(text: string): number | null {
  const t = text.trim().replace(",", ".");
  if (!/^\d{1,3}(\.\d*)?$/.test(t)) return null;
  const bpm = Number(t);
  return bpm >= kClockMinBpm && bpm <= kClockMaxBpm ? Math.round(bpm) : null;
}

/** The nearest whole tempo the clock runs at. */
export const clampTempo = (bpm: number) => Math.min(kClockMaxBpm, Math.max(kClockMinBpm, Math.round(bpm)));

/** Tap tempo: the mean of the intervals between the last taps; a pause of kTapResetMs starts over. */
export class TapTempo {
  private taps: number[] = [];

  /** Records a tap at `now` (ms); the tempo once there are two taps, else null. */
  tap(now: number): number | null {
    const last = this.taps[this.taps.length - 1];
    if (last === undefined || now - last > kTapResetMs || now <= last) this.taps = [];
    this.taps.push(now);
    if (this.taps.length > kTapsKept) this.taps.shift();
    if (this.taps.length < 2) return null;
    const mean = (this.taps[this.taps.length - 1] - this.taps[0]) / (this.taps.length - 1);
    return clampTempo(60000 / mean);
  }
}

import { describe, expect, it } from "vitest";
import { TapTempo, kTapResetMs, parseTempo } from "../../../ui/src/tempo";

describe("typed tempo", () => {
  it.each([
    ["120", 120],
    [" 97 ", 97],
    ["60", 60],
    ["180", 180],
    ["123.6", 124],
    ["123,4", 123],
    ["59.9", null],
    ["180.4", null],
    ["59", null],
    ["181", null],
    ["", null],
    ["abc", null],
    ["12a", null],
    ["-120", null],
    ["1e2", null],
    ["Infinity", null],
  ])("%j → %j", (text, bpm) => expect(parseTempo(text)).toBe(bpm));
});

describe("tap tempo", () => {
  it("averages the last taps, starts over after a pause and stays in 60–180", () => {
    const tap = new TapTempo();
    expect(tap.tap(1000)).toBeNull(); // one tap is no tempo
    expect(tap.tap(1500)).toBe(120);
    expect(tap.tap(2010)).toBe(119); // mean of 500 and 510 ms
    expect(tap.tap(2500)).toBe(120);
    // Only the last five taps count: a new, faster beat takes over within a bar.
    let t = 2500;
    for (let i = 0; i < 4; i++) tap.tap((t += 400));
    expect(tap.tap((t += 400))).toBe(150);

    // A pause longer than the reset starts a new count.
    expect(tap.tap(t + kTapResetMs + 1)).toBeNull();
    expect(tap.tap(t + kTapResetMs + 1 + 600)).toBe(100);

    // Beyond the range: the nearest tempo the clock runs at.
    const fast = new TapTempo();
    fast.tap(0);
    expect(fast.tap(200)).toBe(180);
    const slow = new TapTempo();
    slow.tap(0);
    expect(slow.tap(1900)).toBe(60);
  });
});

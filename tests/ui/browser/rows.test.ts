// The element rows as a pointer uses them: every control takes its own clicks, the whole row
// drags its clip (checked by the plug-in on every press) or its loop's audio, and a row that is
// not downloaded drags its audio at once.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"], { overlayScrollbars: true });
const row = (id: string) => `.vrow[data-id="${id}"]`;

/** Dispatches the page's own HTML5 drag on `selector` the way the web view starts one. */
function dragStart(page: Page, selector: string) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel)!;
    const dt = new DataTransfer();
    let ghost = "";
    dt.setDragImage = (img: Element) => void (ghost = (img as HTMLElement).innerText);
    const ev = new DragEvent("dragstart", { dataTransfer: dt, bubbles: true, cancelable: true });
    el.dispatchEvent(ev);
    return { refused: ev.defaultPrevented, uri: dt.getData("text/uri-list"), ghost };
  }, selector);
}

const press = (page: Page, selector: string) => page.locator(selector).dispatchEvent("mousedown", { button: 0 });

describe("rows", () => {
  it("keeps every control clear of the scrollbar, which has its own gutter", async () => {
    // Free pack rows (download), a paid pack's rows (lock) and downloaded rows (drag handle).
    t.state.cachedIds = ["el-00001"];
    t.h.contextOptions = { isMobile: true }; // overlay scrollbars, drawn over the content
    const page = await t.h.open();
    await page.locator(`${row("el-00001")} .badge.cached`).waitFor();
    const geometry = await page.evaluate(() => {
      const list = document.querySelector<HTMLElement>(".vlist")!;
      const box = list.getBoundingClientRect();
      const inView = (c: HTMLElement) => c.getBoundingClientRect().top >= box.top && c.getBoundingClientRect().bottom <= box.bottom;
      const controls = [...list.querySelectorAll<HTMLElement>("button, .drag-handle")].filter(inView).map((c) => {
        const r = c.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { right: r.right, hits: !!hit && (hit === c || c.contains(hit)), what: c.className };
      });
      return { gutter: list.offsetWidth - list.clientWidth, contentRight: box.left + list.clientWidth, controls };
    });
    expect(geometry.gutter).toBeGreaterThanOrEqual(8);
    expect(geometry.controls.length).toBeGreaterThanOrEqual(10);
    for (const c of geometry.controls) {
      expect(c.right, c.what).toBeLessThanOrEqual(geometry.contentRight);
      expect(c.hits, c.what).toBe(true);
    }
    // A click at the very centre of the download button downloads.
    const b = (await page.locator(`${row("el-00002")} [data-act=download]`).boundingBox())!;
    await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
    expect((await t.h.waitForCall("downloadTrackToCache")).trackId).toBe("el-00002");
    await screenshot(page, "rows-gutter");
  });

  it("drags the whole row, checked on every press, with name, key and tempo in the drag image", async () => {
    t.state.cachedIds = ["el-00001"];
    t.state.tonalities = { "el-00001": [2] };
    const page = await t.h.open();
    const uri = "file:///tmp/House%20Bass/Bass.alc";
    for (let i = 1; i <= 2; i++) {
      await press(page, `${row("el-00001")} .name`);
      await expect.poll(async () => (await t.h.callsNamed("startDragCached")).length).toBe(i);
      await t.h.emit("dragFileReady", { trackId: "el-00001", path: "/tmp/House Bass/Bass.alc", fileUri: uri, kind: "file" });
      expect(await dragStart(page, row("el-00001"))).toEqual({ refused: false, uri, ghost: "House Bass 2\nA#m · 124 BPM" });
      await page.locator(row("el-00001")).dispatchEvent("dragend");
    }
    expect(await t.h.callsNamed("startDrag")).toHaveLength(0);
    expect((await t.h.callsNamed("startDragCached"))[0].payload).toEqual({ trackId: "el-00001", fileName: "" });
    expect(await t.h.callsNamed("stopPlayback")).toHaveLength(2);

    // The folder went away since: the third press is refused by the plug-in, nothing is dragged.
    await press(page, `${row("el-00001")} .name`);
    await expect.poll(async () => (await t.h.callsNamed("startDragCached")).length).toBe(3);
    await t.h.emit("dragFailed");
    expect((await dragStart(page, row("el-00001"))).refused).toBe(true);
    await expect.poll(() => page.locator(".toast.error").textContent()).toContain("could not be dragged");
  });

  it("refuses, with a message, a drag that starts before the plug-in has checked the clip", async () => {
    t.state.cachedIds = ["el-00001"];
    const page = await t.h.open();
    await press(page, `${row("el-00001")} .meta`);
    expect(await dragStart(page, row("el-00001"))).toMatchObject({ refused: true, uri: "" });
    await expect.poll(() => page.locator(".toast").textContent()).toContain("still being checked");
    // A press on a button stays a click: no drag check.
    await press(page, `${row("el-00001")} [data-act=play]`);
    expect(await t.h.callsNamed("startDragCached")).toHaveLength(1);
  });

  it("drags the audio of a row that is not downloaded at the first drag, and says what each row's drag gives", async () => {
    t.state.cachedIds = ["el-00001"];
    const page = await t.h.open();
    const label = (id: string) => page.locator(`${row(id)} .drag-kind`).innerText();
    expect(await label("el-00003")).toBe("drag: WAV");
    expect(await label("el-00001")).toBe("drag: clip");
    await screenshot(page, "rows-drag-label");

    const uri = "file:///home/u/.config/QuiloPlugin/drag-audio/House%20Pad%204%20-%20120%20BPM%20-%20Am.wav";
    await press(page, `${row("el-00003")} .name`);
    const asked = await t.h.waitForCall("startDragAudio");
    expect(asked).toMatchObject({ trackId: "el-00003", name: "House Pad 4", urlTemplate: expect.stringContaining("{bpm}") });
    expect((asked.availableBpms as number[]).length).toBeGreaterThan(0);
    await t.h.emit("dragFileReady", { trackId: "el-00003", path: "/x.wav", fileUri: uri, kind: "wav" });
    expect(await dragStart(page, row("el-00003"))).toMatchObject({ refused: false, uri });
    expect((await t.h.waitForCall("writeDragAudio")).trackId).toBe("el-00003");
    await page.locator(row("el-00003")).dispatchEvent("dragend");
    expect(await t.h.callsNamed("downloadTrackToCache")).toHaveLength(0);
    expect(await t.h.callsNamed("startDragCached")).toHaveLength(0);
    await t.h.emit("dragAudioWritten", { trackId: "el-00003", ok: false, error: "The loop's audio could not be made" });
    await expect.poll(() => page.locator(".toast.error").textContent()).toContain("could not be made for “House Pad 4”");

    // A downloaded row: Alt (or Shift) held gives the audio instead of the clip, and the row says
    // so while the key is held.
    await page.keyboard.down("Shift");
    expect(await label("el-00001")).toBe("drag: WAV");
    expect(await label("el-00003")).toBe("drag: WAV");
    await page.keyboard.up("Shift");
    expect(await label("el-00001")).toBe("drag: clip");
    await page.locator(`${row("el-00001")} .name`).dispatchEvent("mousedown", { button: 0, altKey: true });
    expect((await t.h.waitForCall("startDragAudio", (p) => p.trackId === "el-00001")).name).toBe("House Bass 2");
    expect(await t.h.callsNamed("startDragCached")).toHaveLength(0);
    // A clip's press is never answered with the audio's file.
    await press(page, `${row("el-00001")} .name`);
    await t.h.emit("dragFileReady", { trackId: "el-00001", path: "/x.wav", fileUri: uri, kind: "wav" });
    expect((await dragStart(page, row("el-00001"))).refused).toBe(true);
  });

  it("pictures a dragged loop's audio with the key and tempo it is heard in", async () => {
    // Host at 120: the 165 BPM render of a C#m vocal plays at 0.73×, 6 semitones down, in Gm.
    // The plug-in is told the element's own key; it names the file with the heard one.
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ q: "Drum & Bass Vocal 77" }) };
    const page = await t.h.open();
    await press(page, `${row("el-00076")} .name`);
    expect(await t.h.waitForCall("startDragAudio")).toMatchObject({ trackId: "el-00076", key: "C#m" });
    await t.h.emit("dragFileReady", { trackId: "el-00076", path: "/x.wav", fileUri: "file:///x.wav", kind: "wav" });
    expect((await dragStart(page, row("el-00076"))).ghost).toBe("Drum & Bass Vocal 77\nGm · 120 BPM");
  });

  it("drags nothing of a loop that needs an account, and a downloaded row's audio when Settings say so", async () => {
    t.state.cachedIds = ["el-00001"];
    const before = t.state.persisted;
    t.state.persisted = { ...before, filterState: JSON.stringify({ q: "Techno Pack 2" }) };
    let page = await t.h.open();
    const locked = page.locator(`${row("el-00025")}`);
    await locked.locator("[data-act=signin]").waitFor();
    expect(await locked.locator(".drag-kind").count()).toBe(0);
    await locked.locator(".name").dispatchEvent("mousedown", { button: 0 });
    expect((await dragStart(page, row("el-00025"))).refused).toBe(true);
    await expect.poll(() => page.locator(".toast").textContent()).toContain("needs an account to drag or download");
    expect([...(await t.h.callsNamed("startDragAudio")), ...(await t.h.callsNamed("startDragCached")), ...(await t.h.callsNamed("downloadTrackToCache"))]).toHaveLength(0);
    await t.h.close();

    t.state.persisted = before;
    page = await t.h.open("/settings");
    await page.getByRole("group", { name: "Drag gives" }).getByRole("button", { name: "Audio (WAV)" }).click();
    const saved = await t.h.waitForCall("saveFilterState", (p) => String(p.state).includes('"dragGives":"wav"'));
    await t.h.close();
    t.state.persisted = { ...t.state.persisted, filterState: String(saved.state) };
    page = await t.h.open();
    expect(await page.locator(`${row("el-00001")} .drag-kind`).innerText()).toBe("drag: WAV");
    await press(page, `${row("el-00001")} .name`);
    expect((await t.h.waitForCall("startDragAudio")).trackId).toBe("el-00001");
  });
});

describe("messages", () => {
  it("never cover a row and do not move the rows under the pointer", async () => {
    const page = await t.h.open();
    const before = await page.locator(row("el-00001")).boundingBox();
    await page.click(`${row("el-00004")} [data-act=play]`);
    await t.h.emit("audioLoadFailed", { trackId: "el-00004" });
    await page.locator(".toast.error").waitFor();
    expect(await page.locator(row("el-00001")).boundingBox()).toEqual(before);
    const covered = await page.evaluate(() => {
      const box = document.querySelector(".toasts")!.getBoundingClientRect();
      const list = document.querySelector(".vlist")!.getBoundingClientRect();
      return list.bottom > box.top + 0.5;
    });
    expect(covered).toBe(false);
    await screenshot(page, "message-below-list");
  });
});

describe("tooltips", () => {
  it("open inside the window, also for controls at its edge", async () => {
    t.state.cachedIds = ["el-00001"];
    const page = await t.h.open();
    const handle = page.locator(`${row("el-00001")} .drag-handle`);
    await handle.hover();
    const tip = page.getByRole("tooltip");
    await expect.poll(() => tip.isVisible()).toBe(true);
    expect(await tip.textContent()).toMatch(/^Drag the row into your set/);
    const box = (await tip.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(410);
    await screenshot(page, "tooltip-inside-window");
    await page.mouse.move(5, 5);
    await expect.poll(() => tip.isVisible()).toBe(false);
    expect(await handle.getAttribute("title")).toMatch(/^Drag the row/);
  });
});

describe("keyboard", () => {
  it("moves from the search into the results and replaces the search text on /", async () => {
    const page = await t.h.open();
    const search = page.getByRole("searchbox", { name: "Search" });
    await search.fill("techno lead");
    await expect.poll(() => page.locator(".vrow").first().getAttribute("data-id")).not.toBe("el-00000");
    const first = (await page.locator(".vrow").first().getAttribute("data-id"))!;
    await search.press("ArrowDown");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("vlist"))).toBe(true);
    await page.keyboard.press("Enter");
    expect((await t.h.waitForCall("playElement")).trackId).toBe(first);

    await page.keyboard.press("/");
    expect(await search.evaluate((e: HTMLInputElement) => [document.activeElement === e, e.selectionStart, e.selectionEnd])).toEqual([true, 0, 11]);
    await page.keyboard.type("pad");
    expect(await search.inputValue()).toBe("pad");
  });

  it("works the list wherever the focus is, and leaves Space to the host unless the list has the focus", async () => {
    const page = await t.h.open();
    await page.click(`${row("el-00002")} [data-act=play]`);
    await page.keyboard.press("Escape"); // stopped: the arrows move the selection only
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".vrow.selected").getAttribute("data-id")).toBe("el-00003");
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".vrow.selected").getAttribute("data-id")).toBe("el-00004");

    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await t.h.clearCalls();
    const spaceOnPage = await page.evaluate(() => {
      const ev = new KeyboardEvent("keydown", { key: " ", code: "Space", bubbles: true, cancelable: true });
      document.body.dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    expect(spaceOnPage).toBe(false);
    expect(await t.h.callsNamed("playElement")).toHaveLength(0);
    await page.locator(".vlist").focus();
    await page.keyboard.press(" ");
    expect((await t.h.waitForCall("playElement")).trackId).toBe("el-00004");
  });

  it("shows where the focus is on every control, also inside the clipping rows", async () => {
    const page = await t.h.open();
    const ring = (sel: string) =>
      page.locator(sel).first().evaluate((e: HTMLElement) => {
        e.focus({ focusVisible: true } as FocusOptions);
        const cs = getComputedStyle(e);
        return { style: cs.outlineStyle, width: cs.outlineWidth, insideRow: !e.closest(".vrow") || parseFloat(cs.outlineOffset) < 0 };
      });
    await page.keyboard.press("Tab"); // keyboard modality, so :focus-visible applies to scripted focus too
    for (const sel of ["select[data-filter=key]", "input[aria-label='Downloaded only']", ".filters button.link", ".vlist", ".vrow [data-act=play]", ".vrow [data-act=download]"]) {
      expect(await ring(sel), sel).toEqual({ style: "solid", width: "2px", insideRow: true });
    }
    await page.locator(".vrow [data-act=play]").first().focus();
    await screenshot(page, "keyboard-focus");
  });
});

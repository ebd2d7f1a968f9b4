// The page on the demo catalogue (real names and packs), as the stand-in service serves it.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const tool = process.env.QUILO_DEMOCONTENT ?? "";
const content = tool ? join(mkdtempSync(join(tmpdir(), "quilo-ui-content-")), "content") : "";
if (tool) execFileSync(tool, ["--out", content, "--quick"], { stdio: "ignore" });
const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, tool ? ["--content", content] : ["--synthetic", "8"]);

describe.skipIf(!tool)("names", () => {
  it("drops the pack's name inside its pack, wraps to two lines, and shows the full name as a tooltip", async () => {
    const page = await t.h.open("/pack/warehouse-tools");
    const names = await page.locator(".vrow .name").allTextContents();
    expect(names).toEqual(["Beat", "Bassline"]);
    expect(await page.locator(".vrow .name").first().getAttribute("title")).toBe("Warehouse Tools Beat");
    expect(await page.locator(".vrow .name").first().evaluate((e) => getComputedStyle(e).webkitLineClamp)).toBe("2");
    await screenshot(page, "names-in-pack");
    await page.goto(t.url + "/");
    await expect.poll(() => page.locator(".vrow .name").allTextContents()).toContain("Warehouse Tools Beat");
  });
});

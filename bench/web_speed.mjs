// The web module's speed against the native library, on the same data in one run, and the page's
// time for a folder of 1,000 scripts of 30 KB (make bench-web).
//
// The folder is the whole-batch benchmark's (gen_scripts: 1,000 scripts of about 30 KB,
// alternately English-like text and script-like binary). library_speed times the native static
// library over it; this script times mes.mjs in Node the same way (every file once per pass, the
// best of three passes, MB/s of script bytes), then loads the page in headless Chromium, gives it
// the folder through its folder input and times Pack and Unpack from the click until the page
// says the run is over (reading the files included).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const env = (name) => resolve(process.env[name] ?? "");
const webDir = env("MES_WEB_DIR");
const binDir = env("MES_BIN");
const work = join(env("MES_WEB_WORK"), "speed");
const require = createRequire(join(env("MES_WEB_DEPS"), "package.json"));

rmSync(work, { recursive: true, force: true });
mkdirSync(join(work, "scripts"), { recursive: true });
execFileSync(join(binDir, "gen_scripts"), [join(work, "scripts"), "1000", "30000"]);

const native = JSON.parse(execFileSync(join(binDir, "library_speed"), [join(work, "scripts")], { encoding: "utf8" }));

const mes = await import(pathToFileURL(join(webDir, "mes.mjs")).href);
const names = readdirSync(join(work, "scripts")).filter((name) => name.endsWith(".scr")).sort();
const scripts = names.map((name) => new Uint8Array(readFileSync(join(work, "scripts", name))));
const total = scripts.reduce((n, s) => n + s.length, 0);
const bestRate = (pass) => {
  let best = 0;
  for (let round = 0; round < 3; ++round) {
    const start = process.hrtime.bigint();
    pass();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    best = Math.max(best, total / 1e6 / seconds);
  }
  return best;
};
const packed = scripts.map((script) => mes.pack(script));
const module = {
  pack: bestRate(() => scripts.forEach((script) => mes.pack(script))),
  packBest: bestRate(() => scripts.forEach((script) => mes.packBest(script))),
  firstGeneration: bestRate(() => {
    const run = new mes.FirstGenerationRun();
    for (const script of scripts) if (script.length <= mes.FIRST_GENERATION_LIMIT) run.pack(script);
    run.close();
  }),
  unpack: bestRate(() => packed.forEach((bytes) => mes.unpack(bytes))),
};

console.log(`${native.files} scripts, ${(native.bytes / 1e6).toFixed(1)} MB; MB/s of script bytes, best of 3 passes`);
console.log("coder            native   module   native/module");
for (const coder of ["pack", "packBest", "firstGeneration", "unpack"]) {
  console.log(
    `${coder.padEnd(15)} ${native[coder].toFixed(1).padStart(7)}  ${module[coder].toFixed(1).padStart(7)}   ${(native[coder] / module[coder]).toFixed(2)}x`,
  );
}

// The page over the same folder, served by nothing: opened from disk.
const puppeteer = require("puppeteer-core");
const browser = await puppeteer.launch({
  executablePath: process.env.MES_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
try {
  const page = await browser.newPage();
  await page.goto(pathToFileURL(join(webDir, "index.html")).href);
  await page.waitForSelector("body[data-ready=true]");
  const timeRun = async (button) => {
    const before = await page.evaluate(() => document.getElementById("run-status").dataset.done ?? "0");
    const start = Date.now();
    await page.click(button);
    await page.waitForFunction(
      (count) => (document.getElementById("run-status").dataset.done ?? "0") !== count,
      { timeout: 600000, polling: 20 },
      before,
    );
    return [(Date.now() - start) / 1000, await page.$eval("#run-status", (e) => e.textContent)];
  };
  let start = Date.now();
  await (await page.$("#folder-input")).uploadFile(join(work, "scripts"));
  await page.waitForFunction(() => document.querySelectorAll("#files-body tr.script").length === 1000, { timeout: 600000 });
  console.log(`page: 1,000 scripts listed in ${((Date.now() - start) / 1000).toFixed(2)} s`);
  for (const [button, what] of [["#pack", "Pack"], ["#pack-best", "Pack smallest"], ["#pack-first", "Pack first generation"]]) {
    const [seconds, status] = await timeRun(button);
    console.log(`page: ${what} of 1,000 scripts: ${seconds.toFixed(2)} s (${status})`);
  }
  mkdirSync(join(work, "mes"));
  execFileSync(join(binDir, "mescomp2"), ["-o", "../mes"], { cwd: join(work, "scripts") });
  start = Date.now();
  await (await page.$("#folder-input")).uploadFile(join(work, "mes"));
  await page.waitForFunction(
    () => document.querySelectorAll("#files-body tr.mes").length === 1000 &&
      [...document.querySelectorAll("#files-body tr.mes td.source")].every((c) => c.textContent !== ""),
    { timeout: 600000 },
  );
  console.log(`page: 1,000 MES files listed with their columns in ${((Date.now() - start) / 1000).toFixed(2)} s`);
  const [seconds, status] = await timeRun("#unpack");
  console.log(`page: Unpack of 1,000 MES files: ${seconds.toFixed(2)} s (${status})`);
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}

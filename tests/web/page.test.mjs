// The page in Debian's headless Chromium (puppeteer-core, no browser download), served on
// 127.0.0.1 and opened from disk: a folder of scripts with a subfolder is given through the
// folder input, packed in each mode and unpacked, and every zip the page saves holds exactly
// the files the programs write for the same folders. A screenshot after each step goes to
// MES_WEB_SCREENSHOTS.
import assert from "node:assert/strict";
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { extname, join, relative, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { execFileSync } from "node:child_process";
import { after, before, describe, test } from "node:test";

import { corpusDir, removeDir, runProgram, scratchDir, webDir, writeFiles } from "./support.mjs";

const require = createRequire(join(resolve(process.env.MES_WEB_DEPS ?? "build-web/test-deps"), "package.json"));
const puppeteer = require("puppeteer-core");
const screenshots = resolve(process.env.MES_WEB_SCREENSHOTS ?? "build-web/screenshots");
const chromium = process.env.MES_CHROMIUM ?? "/usr/bin/chromium";

const scratch = scratchDir("page");
const downloads = join(scratch, "downloads");

// Every file under `dir`, as {relative path: bytes}.
function tree(dir) {
  const files = {};
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else files[relative(dir, path)] = readFileSync(path).toString("hex");
    }
  };
  walk(dir);
  return files;
}

// Only the files of `dir` with the extension `extension`, as tree() gives them.
function outputsIn(dir, extension) {
  return Object.fromEntries(Object.entries(tree(dir)).filter(([path]) => extname(path) === extension));
}

// The folder that the page is given: the sample scripts, a subfolder with files of
// the differential corpus, and files that the page leaves out.
function makeGame(root) {
  const samples = resolve("examples/scripts");
  const scripts = readdirSync(samples).filter((name) => name.endsWith(".scr"));
  mkdirSync(join(root, "chapter2"), { recursive: true });
  for (const name of scripts) cpSync(join(samples, name), join(root, name));
  for (const name of ["004.scr", "005.scr", "016.scr"]) {
    cpSync(join(corpusDir(), "second", name), join(root, "chapter2", `part${name}`));
  }
  writeFiles(root, { "notes.txt": "not a script", ".hidden.scr": "hidden" });
  assert.ok(scripts.length >= 2, "the sample folder holds scripts");
}

// The folder of makeGame, made at its first use.
function gameFolder() {
  const game = join(scratch, "game");
  if (!existsSync(game)) makeGame(game);
  return game;
}

// What a program writes, run in every folder of `root` (each folder is a run of its own).
function programOutputs(program, args, root, extension) {
  const copy = join(scratch, `programs-${program}-${args.join("")}-${extname(root)}${Date.now()}`);
  cpSync(root, copy, { recursive: true });
  rmSync(join(copy, ".hidden.scr"), { force: true });
  const folders = [copy, ...readdirSync(copy).map((name) => join(copy, name)).filter((p) => statSync(p).isDirectory())];
  for (const folder of folders) runProgram(program, args, folder);
  return outputsIn(copy, extension);
}

let server;
let baseUrl;
let browser;

before(async () => {
  mkdirSync(screenshots, { recursive: true });
  mkdirSync(downloads, { recursive: true });
  const types = { ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css" };
  server = createServer((request, response) => {
    const path = join(webDir, decodeURIComponent(new URL(request.url, "http://x").pathname));
    if (!path.startsWith(webDir) || !existsSync(path) || statSync(path).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "content-type": types[extname(path)] ?? "application/octet-stream" });
    response.end(readFileSync(path));
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--allow-file-access-from-files"],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  removeDir(scratch);
});

async function openPage(url, width = 1200) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  await page.setViewport({ width, height: 900 });
  const session = await page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.goto(url);
  await page.waitForSelector("body[data-ready=true]", { timeout: 20000 });
  return { page, errors };
}

async function chooseFolder(page, folder) {
  const input = await page.$("#folder-input");
  await input.uploadFile(folder);
  await page.waitForFunction(() => document.querySelectorAll("#files-body tr.folder").length > 0);
}

// Presses a key on the focused button that opens a file chooser and returns the chooser. The
// first wait turns on the browser's interception of choosers, and a key that reaches the page
// before that is answered by no chooser at all (seen on a loaded machine), so the key is pressed
// again a few times.
async function pressForChooser(page, key) {
  for (let attempt = 1; ; ++attempt) {
    const waiting = page.waitForFileChooser({ timeout: 5000 });
    await page.keyboard.press(key);
    try {
      return await waiting;
    } catch (error) {
      if (attempt === 4) throw error;
    }
  }
}

// Starts a run (`start` clicks its button or presses a key on it) and waits until the page says
// that the run is over. The page marks a finished run on the status line; before the first run
// the mark is missing, so "missing" counts as zero runs.
async function startAndWait(page, start) {
  const finished = () => document.getElementById("run-status").dataset.done ?? "0";
  const before = await page.evaluate(finished);
  await start();
  await page.waitForFunction(
    (count) => (document.getElementById("run-status").dataset.done ?? "0") !== count,
    { timeout: 120000 },
    before,
  );
}

async function clickAndWait(page, button) {
  await startAndWait(page, () => page.click(button));
}

// Saves the results as a zip and returns its files (unpacked by Python's zipfile, not the page).
async function saveZip(page, name) {
  rmSync(join(downloads, name), { force: true });
  await page.click("#save-zip");
  const path = join(downloads, name);
  for (let i = 0; i < 200 && !existsSync(path); ++i) await new Promise((done) => setTimeout(done, 50));
  assert.ok(existsSync(path), `${name} was saved`);
  await new Promise((done) => setTimeout(done, 200));
  const out = mkdtempSync(join(scratch, "unzipped-"));
  execFileSync("python3", ["-m", "zipfile", "-e", path, out]);
  rmSync(path);
  return tree(out);
}

// The source column of mesexpand --list in `dir`, as {prefix + name: "self" or "ring"}.
function listedSources(dir, prefix) {
  const rows = runProgram("mesexpand", ["--list"], dir)
    .split("\r\n")
    .filter((line) => / (self|ring)  \S+$/.test(line));
  return Object.fromEntries(rows.map((row) => row.trim().split(/\s+/)).map((cols) => [prefix + cols[4], cols[3]]));
}

// The totals of mesexpand --list in `dir`: "(totals: 3 files, 2 read the ring)".
const listedTotals = (dir) => runProgram("mesexpand", ["--list"], dir).match(/\(totals: [^)]*\)/)[0];

// Saves the results into a folder, the page's origin private file system standing in for the
// folder the picker would give, and returns the files written there.
async function saveIntoFolder(page) {
  await page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) await root.removeEntry(name, { recursive: true });
    window.showDirectoryPicker = async () => root;
  });
  await page.click("#save-folder");
  await page.waitForFunction(() => /^Saved .* into the folder/.test(document.getElementById("save-status").textContent));
  return page.evaluate(async () => {
    const files = {};
    const walk = async (dir, prefix) => {
      for await (const [name, handle] of dir.entries()) {
        if (handle.kind === "directory") await walk(handle, `${prefix}${name}/`);
        else {
          const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
          files[prefix + name] = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
        }
      }
    };
    await walk(await navigator.storage.getDirectory(), "");
    return files;
  });
}

const outcomes = (page) =>
  page.$$eval("#files-body tr:not(.folder)", (rows) =>
    Object.fromEntries(rows.map((row) => [row.children[0].title, row.children[5].textContent])),
  );

const shot = (page, name) => page.screenshot({ path: join(screenshots, name), fullPage: true });

describe("the page", () => {
  test("packs a folder and its subfolder in each mode, unpacks them, and saves the programs' bytes as a zip and into a folder", async () => {
    const game = gameFolder();
    const { page, errors } = await openPage(baseUrl + "index.html");
    await shot(page, "01-loaded.png");

    await chooseFolder(page, game);
    const summary = await page.$eval("#summary", (element) => element.textContent);
    assert.match(summary, /in 2 folders; 2 other files left out/);
    const names = await page.$$eval("#files-body td.name", (cells) => cells.map((c) => c.title));
    assert.ok(!names.includes(".hidden.scr") && !names.includes("notes.txt"));
    await shot(page, "02-folder-chosen.png");

    await clickAndWait(page, "#pack");
    await shot(page, "03-packed.png");
    const packed = programOutputs("mescomp2", [], game, ".mes");
    assert.deepEqual(await saveZip(page, "mes-files.zip"), packed);
    assert.deepEqual(await saveIntoFolder(page), packed);

    await clickAndWait(page, "#pack-best");
    assert.deepEqual(await saveZip(page, "mes-files.zip"), programOutputs("mescomp2", ["--best"], game, ".mes"));

    await clickAndWait(page, "#pack-first");
    await shot(page, "04-packed-first-generation.png");
    const firstGeneration = await saveZip(page, "mes-files.zip");
    assert.deepEqual(firstGeneration, programOutputs("mescomp", [], game, ".mes"));

    // The first generation's MES files: their listing, then unpacked folder by folder.
    const mesFolder = join(scratch, "game-mes");
    writeFiles(mesFolder, {});
    for (const [path, bytes] of Object.entries(firstGeneration)) {
      mkdirSync(join(mesFolder, path, ".."), { recursive: true });
      writeFiles(join(mesFolder, path, ".."), { [path.split("/").at(-1)]: Buffer.from(bytes, "hex") });
    }
    await chooseFolder(page, mesFolder);
    await page.waitForFunction(() =>
      [...document.querySelectorAll("#files-body tr.mes td.source")].every((c) => c.textContent !== ""),
    );
    const sources = await page.$$eval("#files-body tr.mes td.source", (cells) => cells.map((c) => c.textContent));
    assert.ok(sources.includes("self") && sources.includes("ring"), `sources: ${sources}`);
    const pageSources = await page.$$eval("#files-body tr.mes", (rows) =>
      Object.fromEntries(rows.map((row) => [row.children[0].title, row.children[4].textContent])),
    );
    assert.deepEqual(pageSources, {
      ...listedSources(mesFolder, ""),
      ...listedSources(join(mesFolder, "chapter2"), "chapter2/"),
    });
    const totals = await page.$$eval("#files-body tr.totals td.name", (cells) => cells.map((c) => c.textContent));
    assert.deepEqual(totals, [listedTotals(mesFolder), listedTotals(join(mesFolder, "chapter2"))]);
    await shot(page, "05-mes-listing.png");
    await clickAndWait(page, "#unpack");
    await shot(page, "06-unpacked.png");
    const scripts = await saveZip(page, "mes-scripts.zip");
    assert.deepEqual(scripts, programOutputs("mesexpand", [], mesFolder, ".scr"));
    const originals = outputsIn(game, ".scr");
    delete originals[".hidden.scr"];
    assert.deepEqual(scripts, originals);

    // A phone's width (isMobile would reload the page and lose what was chosen).
    await page.setViewport({ width: 390, height: 844 });
    await shot(page, "07-phone.png");
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("reports an oversize script and a name shared by two inputs as the programs do, and stops only that folder's run", async () => {
    const bad = join(scratch, "bad");
    writeFiles(join(bad, "big"), { "a.scr": "first", "b.scr": Buffer.alloc(105005, 1), "c.scr": "third" });
    writeFiles(join(bad, "twins"), { "x.scr": "lower", "X.SCR": "upper" });
    writeFiles(join(bad, "fine"), { "ok.scr": "fine" });
    const { page, errors } = await openPage(baseUrl + "index.html");
    await chooseFolder(page, bad);
    await clickAndWait(page, "#pack");
    await shot(page, "08-refusals.png");
    assert.deepEqual(await outcomes(page), {
      "big/a.scr": "Processing big/a.mes",
      "big/b.scr": "big/b.scr is 105005 bytes, more than the 105004 that fit.",
      "big/c.scr": "Not reached: the run stopped at big/b.scr.",
      "fine/ok.scr": "Processing fine/ok.mes",
      "twins/X.SCR": "twins/X.SCR and twins/x.scr would both be written to twins/X.mes.",
      "twins/x.scr": "twins/X.SCR and twins/x.scr would both be written to twins/X.mes.",
    });
    assert.deepEqual(Object.keys(await saveZip(page, "mes-files.zip")).sort(), ["big/a.mes", "fine/ok.mes"]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("keeps the first generation to whole folders: hand-picked scripts are left out of it", async () => {
    const picked = join(scratch, "picked");
    writeFiles(picked, { "a.scr": "abcdefgh", "b.scr": "abcdefgh" });
    const { page } = await openPage(baseUrl + "index.html");
    const input = await page.$("#files-input");
    await input.uploadFile(join(picked, "a.scr"), join(picked, "b.scr"));
    await page.waitForFunction(() => document.querySelectorAll("#files-body tr.script").length === 2);
    assert.equal(await page.$eval("#pack-first", (button) => button.disabled), true);
    assert.match(await page.$eval("#summary", (element) => element.textContent), /whole folders only/);
    await clickAndWait(page, "#pack");
    assert.deepEqual(await outcomes(page), { "a.scr": "Processing a.mes", "b.scr": "Processing b.mes" });
    await page.close();
  });

  test("is worked with the keyboard alone: Tab reaches the controls in order, Enter and Space press them", async () => {
    const game = gameFolder();
    const { page, errors } = await openPage(baseUrl + "index.html");
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.keyboard.press("Tab");
    assert.equal(await focused(), "choose-folder");
    const chooser = await pressForChooser(page, "Enter");
    await chooser.accept([game]);
    await page.waitForFunction(() => !document.getElementById("pack").disabled);
    const order = [];
    for (let i = 0; i < 3; ++i) {
      await page.keyboard.press("Tab");
      order.push(await focused());
    }
    assert.deepEqual(order, ["choose-files", "pack", "pack-best"]);
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await focused(), "pack");
    await startAndWait(page, () => page.keyboard.press("Space"));
    assert.match(await page.$eval("#run-status", (element) => element.textContent), /^Packed: 6 files/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("the ES module mes.mjs loads in the browser too and gives the programs' bytes", async () => {
    const { page, errors } = await openPage(baseUrl + "index.html");
    const result = await page.evaluate(async () => {
      const mes = await import("./mes.mjs");
      const packed = mes.pack(new TextEncoder().encode("abcabcabc"));
      const hex = [...packed].map((byte) => byte.toString(16).padStart(2, "0")).join("");
      return [hex, new TextDecoder().decode(mes.unpack(packed)), mes.fileOrder(["b.scr", "a.r.scr", "a.scr"])];
    });
    assert.deepEqual(result, ["b0d8ac761b158ec362b18000", "abcabcabc", ["a.scr", "a.r.scr", "b.scr"]]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  test("works opened from disk, with no server", async () => {
    const game = gameFolder();
    const { page, errors } = await openPage(pathToFileURL(join(webDir, "index.html")).href);
    await chooseFolder(page, game);
    await clickAndWait(page, "#pack");
    assert.deepEqual(await saveZip(page, "mes-files.zip"), programOutputs("mescomp2", [], game, ".mes"));
    await shot(page, "09-opened-from-disk.png");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

// What the web tests share: where make check-web put things, scratch folders, the native
// programs run in a folder, and bytes in hex.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the web tests with make check-web`);
  return resolve(value);
};

export const webDir = required("MES_WEB_DIR");
export const binDir = required("MES_BIN");
export const workDir = required("MES_WEB_WORK");

export const loadModule = () => import(pathToFileURL(join(webDir, "mes.mjs")).href);

// The differential corpora as files (web_corpora), written once per test process.
let corpora;
export function corpusDir() {
  if (!corpora) {
    mkdirSync(workDir, { recursive: true });
    corpora = mkdtempSync(join(workDir, "corpora-"));
    execFileSync(join(binDir, "web_corpora"), [corpora]);
  }
  return corpora;
}
export const corpusIndex = () => JSON.parse(readFileSync(join(corpusDir(), "index.json"), "utf8"));

export function scratchDir(what) {
  mkdirSync(workDir, { recursive: true });
  return mkdtempSync(join(workDir, `${what}-`));
}

export function removeDir(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Runs a program of build/bin in `cwd`; returns its console output (it must exit with 0).
export function runProgram(program, args, cwd) {
  return execFileSync(join(binDir, program), args, { cwd, encoding: "utf8" });
}

// Writes `files` ({name: bytes}) into `dir`.
export function writeFiles(dir, files) {
  mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) writeFileSync(join(dir, name), bytes);
}

export const readBytes = (path) => new Uint8Array(readFileSync(path));
export const listDir = (dir) => readdirSync(dir).sort();

export const hex = (bytes) => Buffer.from(bytes).toString("hex");
export const fromHex = (text) => Uint8Array.from(Buffer.from(text.replace(/\s+/g, ""), "hex"));
export const text = (string) => new TextEncoder().encode(string);

// The names of the "Processing " lines, in order.
export const processedNames = (console) =>
  console
    .split("\r\n")
    .filter((line) => line.startsWith("Processing "))
    .map((line) => line.slice("Processing ".length));

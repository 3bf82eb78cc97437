// The folder as an npm package: npm pack gives a tarball that npm install takes offline, the
// installed package imports by its name, and TypeScript takes its types (and refuses what they
// forbid), for the package and for mes.mjs imported as a file.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, test } from "node:test";

import { removeDir, scratchDir, webDir } from "./support.mjs";

const scratch = scratchDir("package");
after(() => removeDir(scratch));
const npm = (args, cwd) =>
  execFileSync("npm", [...args, "--offline", "--no-audit", "--no-fund"], { cwd, encoding: "utf8" });
const app = join(scratch, "app");
const tsc = join(resolve(process.env.MES_WEB_DEPS ?? "build-web/test-deps"), "node_modules/.bin/tsc");

test("npm pack gives a tarball that installs offline and imports by the package's name", () => {
  const tarball = npm(["pack", "--pack-destination", scratch], webDir).trim().split("\n").at(-1);
  mkdirSync(app, { recursive: true });
  writeFileSync(join(app, "package.json"), JSON.stringify({ name: "app", private: true, type: "module" }));
  npm(["install", join(scratch, tarball)], app);
  assert.ok(existsSync(join(app, "node_modules/mes-tools/mes.d.ts")));
  writeFileSync(
    join(app, "main.js"),
    'import { pack, unpack, version } from "mes-tools";\n' +
      'const packed = pack(new TextEncoder().encode("abcabcabc"));\n' +
      'console.log(version, Buffer.from(packed).toString("hex"), new TextDecoder().decode(unpack(packed)));\n',
  );
  assert.equal(execFileSync("node", ["main.js"], { cwd: app, encoding: "utf8" }).trim(), "1.0.0 b0d8ac761b158ec362b18000 abcabcabc");
});

// Compiles `source` in the installed app under strict TypeScript; returns tsc's complaints.
function typeCheck(name, source) {
  writeFileSync(join(app, name), source);
  const config = {
    compilerOptions: { strict: true, noEmit: true, module: "nodenext", moduleResolution: "nodenext", target: "es2022", lib: ["es2022", "dom"], types: [] },
    files: [name],
  };
  writeFileSync(join(app, "tsconfig.json"), JSON.stringify(config));
  try {
    execFileSync(tsc, ["-p", "tsconfig.json"], { cwd: app, encoding: "utf8" });
    return "";
  } catch (error) {
    return error.stdout;
  }
}

const everyFunction = (from) => `
import mes, { pack, packBest, unpack, info, fileOrder, FirstGenerationRun, UnpackRun, MesError, Status,
  SCRIPT_LIMIT, PACKED_LIMIT, FIRST_GENERATION_LIMIT, version, memoryUse } from "${from}";
const script: Uint8Array = new TextEncoder().encode("abc");
const packed: Uint8Array = pack(script);
const best: Uint8Array = packBest(script.buffer);
const back: Uint8Array = unpack(new DataView(packed.buffer));
const about = info(best);
const sizes: number = about.packedSize + about.unpackedSize;
const flags: boolean = about.readsRing || about.endsWithEndToken;
const names: string[] = fileOrder(["b.scr", "a.scr"]);
const run = new FirstGenerationRun();
run.pack(script); run.reset(); run.close();
const unpacker = new UnpackRun();
const closed: boolean = unpacker.closed;
try { unpacker.unpack(packed); } catch (error) {
  if (error instanceof MesError && error.status === Status.INPUT_TOO_LARGE) console.log(error.message);
}
const limits: number = SCRIPT_LIMIT + PACKED_LIMIT + FIRST_GENERATION_LIMIT + memoryUse().inUse;
const text: string = version;
mes.pack(back);
console.log(sizes, flags, names, closed, limits, text);
`;

test("TypeScript takes every export of the package and of mes.mjs imported as a file, and refuses a string for bytes", () => {
  assert.equal(typeCheck("package.mts", everyFunction("mes-tools")), "");
  mkdirSync(join(app, "lib"), { recursive: true });
  for (const file of ["mes.mjs", "mes.d.mts"]) copyFileSync(join(webDir, file), join(app, "lib", file));
  assert.equal(typeCheck("file.mts", everyFunction("./lib/mes.mjs")), "");
  assert.match(typeCheck("wrong.mts", 'import { pack } from "mes-tools";\npack("abc");\n'), /error TS2345/);
});

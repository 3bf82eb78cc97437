// Puts the web folder together: node build.mjs MES_WASM OUT_DIR. Writes into OUT_DIR the ES
// module mes.mjs and the page's classic script mes.js (the code of mes_core.js with mes.wasm
// inlined as base64), mes.d.ts (and mes.d.mts), package.json and README.md of the npm package,
// and the page
// (index.html, page.js, page.css). The package's version must be the library's.
import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const [wasmPath, outDir] = process.argv.slice(2);
if (!wasmPath || !outDir) {
  console.error("usage: node build.mjs MES_WASM OUT_DIR");
  process.exit(2);
}
const here = dirname(fileURLToPath(import.meta.url));
const wasm = readFileSync(wasmPath);
const core = readFileSync(join(here, "mes_core.js"), "utf8");
const base64 = wasm.toString("base64");
const names = [
  "pack", "packBest", "unpack", "info", "fileOrder", "FirstGenerationRun", "UnpackRun",
  "MesError", "Status", "SCRIPT_LIMIT", "PACKED_LIMIT", "FIRST_GENERATION_LIMIT", "version",
  "memoryUse",
];
const decode = `const wasmBytes = Uint8Array.from(atob(wasmBase64), (char) => char.charCodeAt(0));`;

mkdirSync(outDir, { recursive: true });
writeFileSync(
  join(outDir, "mes.mjs"),
  `// mes.mjs: the MES coders as an ES module (Node 18+ and browsers). Built by make web.\n` +
    `const wasmBase64 = "${base64}";\n${decode}\n\n${core}\n` +
    `const mes = await createMes(wasmBytes);\n` +
    `export const { ${names.join(", ")} } = mes;\nexport default mes;\n`,
);
writeFileSync(
  join(outDir, "mes.js"),
  `// mes.js: the MES coders as a classic script; self.mesReady is a promise of what mes.mjs\n` +
    `// exports. Built by make web.\n` +
    `self.mesReady = (() => {\n"use strict";\nconst wasmBase64 = "${base64}";\n${decode}\n\n` +
    `${core}\nreturn createMes(wasmBytes);\n})();\n`,
);

const packageJson = JSON.parse(readFileSync(join(here, "package.json"), "utf8"));
const { default: mes } = await import(pathToFileURL(resolve(outDir, "mes.mjs")).href);
if (packageJson.version !== mes.version) {
  console.error(`package.json says version ${packageJson.version}, the library ${mes.version}`);
  process.exit(1);
}
for (const file of ["package.json", "mes.d.ts", "README.md", "index.html", "page.js", "page.css"]) {
  copyFileSync(join(here, file), join(outDir, file));
}
// The types once more under the name TypeScript looks for beside mes.mjs when a program imports
// the file itself ("./mes.mjs") rather than the package.
copyFileSync(join(here, "mes.d.ts"), join(outDir, "mes.d.mts"));
console.log(`Built ${outDir}: mes.mjs ${wasm.length} bytes of WebAssembly, version ${mes.version}`);

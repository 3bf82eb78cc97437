// The folder as an npm package: npm pack gives a tarball that npm install takes offline, and the
// installed package imports by its name with its types beside it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";

import { removeDir, scratchDir, webDir } from "./support.mjs";

const scratch = scratchDir("package");
after(() => removeDir(scratch));

test("npm pack gives a tarball that installs offline and imports by the package's name", () => {
  const npm = (args, cwd) => execFileSync("npm", [...args, "--offline", "--no-audit", "--no-fund"], { cwd, encoding: "utf8" });
  const tarball = npm(["pack", "--pack-destination", scratch], webDir).trim().split("\n").at(-1);
  const app = join(scratch, "app");
  execFileSync("mkdir", ["-p", app]);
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

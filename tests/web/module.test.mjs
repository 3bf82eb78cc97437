// The module mes.mjs under Node: the bytes of every coder against the programs of the native
// build on the differential corpora and against the worked examples, the stream information
// against mesexpand --list, the order of names against the order in which the programs take
// files, the refusals, runs that carry the ring, and the heap after 10,000 calls.
import assert from "node:assert/strict";
import { cpSync } from "node:fs";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import {
  corpusDir,
  corpusIndex,
  fromHex,
  hex,
  listDir,
  loadModule,
  processedNames,
  readBytes,
  removeDir,
  runProgram,
  scratchDir,
  text,
  writeFiles,
} from "./support.mjs";

const mes = await loadModule();
const scratch = scratchDir("module");
after(() => removeDir(scratch));

// The output name the programs give an input: up to its last ".", then the extension.
const outputName = (name, extension) => {
  const dot = name.lastIndexOf(".");
  return (dot < 0 ? `${name}.` : name.slice(0, dot + 1)) + extension;
};

// A stream of `count` match tokens of 17 bytes each (ring position 1) after a literal: it asks
// for 1 + 17 * count bytes.
const longStream = (count) => {
  const bits = [1, ...[..."01100001"].map(Number)];
  for (let i = 0; i < count; ++i) bits.push(0, ...[..."000000000001"].map(Number), 1, 1, 1, 1);
  bits.push(...new Array(17).fill(0));
  const bytes = new Uint8Array(Math.ceil(bits.length / 8));
  bits.forEach((bit, i) => (bytes[i >> 3] |= bit << (7 - (i & 7))));
  return bytes;
};

// Random bytes from a fixed seed: they pack to more than they are.
const noise = (size, seed) => {
  const bytes = new Uint8Array(size);
  let state = seed;
  for (let i = 0; i < size; ++i) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
};

describe("the module against the programs", () => {
  test("pack, packBest and unpack give the bytes of mescomp2, mescomp2 --best and mesexpand on the second generation's corpus", () => {
    const dir = join(scratch, "second");
    cpSync(join(corpusDir(), "second"), join(dir, "in"), { recursive: true });
    writeFiles(join(dir, "fast"), {});
    writeFiles(join(dir, "best"), {});
    writeFiles(join(dir, "back"), {});
    runProgram("mescomp2", ["-o", "../fast"], join(dir, "in"));
    runProgram("mescomp2", ["--best", "-o", "../best"], join(dir, "in"));
    runProgram("mesexpand", ["-o", "../back"], join(dir, "best"));
    for (const { what, file } of corpusIndex().second) {
      const name = file.slice("second/".length);
      const script = readBytes(join(dir, "in", name));
      const mesName = outputName(name, "mes");
      const packed = mes.pack(script);
      assert.equal(hex(packed), hex(readBytes(join(dir, "fast", mesName))), `pack: ${what}`);
      const best = mes.packBest(script);
      assert.equal(hex(best), hex(readBytes(join(dir, "best", mesName))), `packBest: ${what}`);
      assert.equal(hex(mes.unpack(best)), hex(readBytes(join(dir, "back", name))), what);
      assert.equal(hex(mes.unpack(packed)), hex(script), `unpack: ${what}`);
    }
  });

  test("a FirstGenerationRun gives mescomp's bytes file by file and an UnpackRun gives mesexpand's scripts back", () => {
    for (const run of corpusIndex().runs) {
      const dir = join(scratch, run.dir);
      cpSync(join(corpusDir(), run.dir), dir, { recursive: true });
      runProgram("mescomp", [], dir);
      const packer = new mes.FirstGenerationRun();
      const unpacker = new mes.UnpackRun();
      try {
        for (const name of run.files) {
          const script = readBytes(join(dir, name));
          const packed = packer.pack(script);
          assert.equal(hex(packed), hex(readBytes(join(dir, outputName(name, "mes")))), `${run.what}: ${name}`);
          assert.equal(hex(unpacker.unpack(packed)), hex(script), `${run.what}: ${name} unpacked`);
        }
      } finally {
        packer.close();
        unpacker.close();
      }
    }
  });

  test("info tells the sizes and the source that mesexpand --list shows for every file of a first-generation folder", () => {
    for (const run of corpusIndex().runs) {
      const dir = join(scratch, run.dir);
      if (!listDir(dir).some((name) => name.endsWith(".mes"))) runProgram("mescomp", [], dir);
      const lines = runProgram("mesexpand", ["--list"], dir).split("\r\n");
      const rows = lines.filter((line) => / (self|ring)  \S+\.mes$/.test(line));
      assert.equal(rows.length, run.files.length, run.what);
      for (const row of rows) {
        const [packed, unpacked, , source, name] = row.trim().split(/\s+/);
        const about = mes.info(readBytes(join(dir, name)));
        assert.deepEqual(
          [about.packedSize, about.unpackedSize, about.readsRing ? "ring" : "self", about.endsWithEndToken],
          [Number(packed), Number(unpacked), source, true],
          `${run.what}: ${name}`,
        );
      }
    }
  });

  test("fileOrder sorts names as the programs take their files", () => {
    const names = [
      "night.scr", "INTRO.scr", "a.scr", "a.r.scr", "_x.scr", "Глава1.scr", "第一章.scr",
      "Café.scr", "cafe.scr", "b.scr", "B.scr", "a~.scr", "A.B.scr", "chœur.scr", "chéri.scr",
      "10.scr", "9.scr", "name.SCR", "README.scr",
    ];
    const dir = join(scratch, "order");
    writeFiles(dir, Object.fromEntries(names.map((name) => [name, text(name)])));
    const programs = processedNames(runProgram("mescomp2", [], dir));
    assert.deepEqual(mes.fileOrder(names).map((name) => outputName(name, "mes")), programs);
  });
});

describe("worked examples", () => {
  const cases = [
    { what: "abcabcabc by the second generation: nine literals", coder: "pack", script: "abcabcabc", mes: "b0d8ac761b158ec362b18000" },
    { what: "an empty script: the end token alone", coder: "pack", script: "", mes: "0000" },
    { what: "A by the first generation", coder: "first", script: "A", mes: "a08000" },
    { what: "AB by the first generation", coder: "first", script: "AB", mes: "a0d08000" },
    { what: "aaaaaaa by the first generation", coder: "first", script: "aaaaaaa", mes: "b0d86c200100008000" },
    { what: "abcabcabc by the first generation", coder: "first", script: "abcabcabc", mes: "b0d8ac6001000180008000" },
    { what: "abababab by the first generation", coder: "first", script: "abababab", mes: "b0d8ac3620008d8800" },
    { what: "xyQxyRxyS by the first generation", coder: "first", script: "xyQxyRxyS", mes: "bc5e6a20010a900102a60000" },
  ];
  for (const c of cases) {
    test(`${c.what} packs to ${c.mes.replace(/ /g, "")}`, () => {
      const script = text(c.script);
      let packed;
      if (c.coder === "pack") {
        packed = mes.pack(script);
      } else {
        const run = new mes.FirstGenerationRun();
        packed = run.pack(script);
        run.close();
      }
      assert.equal(hex(packed), c.mes.replace(/ /g, ""));
      assert.equal(hex(mes.unpack(packed)), hex(script));
    });
  }

  const streams = [
    { what: "a match that copies what it has just produced", mes: "b0 d8 ac 60 01 40 00", script: "abcabcabc" },
    { what: "nine literals", mes: "b0 d8 ac 76 1b 15 8e c3 62 b1 80 00", script: "abcabcabc" },
    { what: "a match of distance 1", mes: "b0 80 05 00 00", script: "aaaaaaa" },
    { what: "a token that begins in the last byte is not read", mes: "b0 d8", script: "a" },
    { what: "a length code cut short reads as zeros", mes: "b0 80 05", script: "aaaaaaa" },
    { what: "bytes after the end token are ignored", mes: "b0 80 00 ff ff ff", script: "a" },
    { what: "an empty file", mes: "", script: "" },
    { what: "a file of one byte", mes: "ff", script: "" },
  ];
  for (const s of streams) {
    test(`unpack decodes ${s.what}`, () => {
      assert.equal(hex(mes.unpack(fromHex(s.mes))), hex(text(s.script)));
    });
  }

  test("the second of two equal files of a first-generation run copies from the first, and unpacks right only after it", () => {
    const packer = new mes.FirstGenerationRun();
    const first = packer.pack(text("abcdefgh"));
    const second = packer.pack(text("abcdefgh"));
    packer.close();
    assert.equal(hex(second), "b080094000");
    assert.equal(hex(mes.unpack(second)), hex(text("a\0\0\0\0\0\0\0")));
    const unpacker = new mes.UnpackRun();
    assert.equal(hex(unpacker.unpack(first)), hex(text("abcdefgh")));
    assert.equal(hex(unpacker.unpack(second)), hex(text("abcdefgh")));
    unpacker.reset();
    assert.equal(hex(unpacker.unpack(second)), hex(text("a\0\0\0\0\0\0\0")));
    unpacker.close();
    assert.deepEqual(mes.info(second), { packedSize: 5, unpackedSize: 8, readsRing: true, endsWithEndToken: true });
    assert.deepEqual(mes.info(first).readsRing, false);
  });

  test("a reset FirstGenerationRun packs as a new run", () => {
    const packer = new mes.FirstGenerationRun();
    const first = packer.pack(text("abcdefgh"));
    packer.reset();
    assert.equal(hex(packer.pack(text("abcdefgh"))), hex(first));
    packer.close();
  });
});

describe("refusals", () => {
  const refusals = [
    { what: "pack of a script over 105,004 bytes", call: () => mes.pack(new Uint8Array(105005)), status: "INPUT_TOO_LARGE" },
    { what: "packBest of a script over 105,004 bytes", call: () => mes.packBest(new Uint8Array(200000)), status: "INPUT_TOO_LARGE" },
    { what: "unpack of a MES file over 100,000 bytes", call: () => mes.unpack(new Uint8Array(100001)), status: "INPUT_TOO_LARGE" },
    { what: "info of a MES file over 100,000 bytes", call: () => mes.info(new Uint8Array(100001)), status: "INPUT_TOO_LARGE" },
    { what: "a first-generation pack of a script over 65,535 bytes", call: () => new mes.FirstGenerationRun().pack(new Uint8Array(65536)), status: "INPUT_TOO_LARGE" },
    { what: "pack of noise that packs to more than 100,000 bytes", call: () => mes.pack(noise(100000, 1)), status: "RESULT_TOO_LARGE" },
    { what: "packBest of noise that packs to more than 100,000 bytes", call: () => mes.packBest(noise(100000, 2)), status: "RESULT_TOO_LARGE" },
    { what: "a first-generation pack of noise that packs to more than 65,535 bytes", call: () => new mes.FirstGenerationRun().pack(noise(65535, 3)), status: "RESULT_TOO_LARGE" },
    { what: "unpack of a stream that asks for more than 105,004 bytes", call: () => mes.unpack(longStream(6177)), status: "RESULT_TOO_LARGE" },
    { what: "an UnpackRun of a stream that asks for more than 105,004 bytes", call: () => new mes.UnpackRun().unpack(longStream(6200)), status: "RESULT_TOO_LARGE" },
  ];
  for (const r of refusals) {
    test(`${r.what} throws a MesError with the library's status and sentence`, () => {
      assert.throws(r.call, (error) => {
        assert.ok(error instanceof mes.MesError && error instanceof Error);
        assert.equal(error.name, "MesError");
        assert.equal(error.status, mes.Status[r.status]);
        assert.match(error.message, /^\S.*\S$/);
        return true;
      });
    });
  }

  test("the largest inputs and results the limits allow are taken", () => {
    assert.equal(mes.unpack(longStream(6176)).length, 1 + 17 * 6176);
    assert.equal(mes.unpack(mes.pack(new Uint8Array(mes.SCRIPT_LIMIT).fill(7))).length, mes.SCRIPT_LIMIT);
    const run = new mes.FirstGenerationRun();
    assert.equal(run.pack(new Uint8Array(mes.FIRST_GENERATION_LIMIT)).length > 0, true);
    run.close();
    assert.deepEqual([mes.SCRIPT_LIMIT, mes.PACKED_LIMIT, mes.FIRST_GENERATION_LIMIT], [105004, 100000, 65535]);
  });

  test("each status has its own sentence", () => {
    const messages = Object.values(mes.Status).map((status) => {
      const error = new mes.MesError(status);
      return error.message;
    });
    assert.equal(new Set(messages).size, messages.length);
  });

  test("a refused call leaves a run's ring as it was", () => {
    const packer = new mes.FirstGenerationRun();
    const unpacker = new mes.UnpackRun();
    const first = packer.pack(text("abcdefgh"));
    unpacker.unpack(first);
    assert.throws(() => packer.pack(noise(65535, 4)), mes.MesError);
    assert.throws(() => unpacker.unpack(longStream(6200)), mes.MesError);
    const second = packer.pack(text("abcdefgh"));
    assert.equal(hex(second), "b080094000");
    assert.equal(hex(unpacker.unpack(second)), hex(text("abcdefgh")));
    packer.close();
    unpacker.close();
  });

  test("what is not bytes is refused with a TypeError, and views of any kind are taken", () => {
    for (const wrong of [undefined, null, "abc", [97, 98], 42]) {
      assert.throws(() => mes.pack(wrong), TypeError);
      assert.throws(() => mes.unpack(wrong), TypeError);
    }
    assert.throws(() => mes.fileOrder("a.scr"), TypeError);
    assert.throws(() => mes.fileOrder(["a.scr", 1]), TypeError);
    assert.throws(() => mes.fileOrder(["a\0.scr"]), TypeError);
    const bytes = text("xxabcabcabcxx");
    const view = new DataView(bytes.buffer, 2, 9);
    assert.equal(hex(mes.pack(view)), "b0d8ac761b158ec362b18000");
    assert.equal(hex(mes.pack(text("abcabcabc").buffer)), "b0d8ac761b158ec362b18000");
    const shared = new Uint8Array(new SharedArrayBuffer(9));
    shared.set(text("abcabcabc"));
    assert.equal(hex(mes.pack(shared.buffer)), "b0d8ac761b158ec362b18000");
  });

  test("a closed run refuses further calls, and closing it again does nothing", () => {
    const packer = new mes.FirstGenerationRun();
    const unpacker = new mes.UnpackRun();
    packer.close();
    unpacker.close();
    packer.close();
    assert.equal(packer.closed, true);
    assert.throws(() => packer.pack(text("a")), /closed/);
    assert.throws(() => unpacker.unpack(fromHex("b08000")), /closed/);
    assert.throws(() => unpacker.reset(), /closed/);
    if (typeof Symbol.dispose === "symbol") {
      const disposed = new mes.UnpackRun();
      disposed[Symbol.dispose]();
      assert.equal(disposed.closed, true);
    }
  });
});

describe("names", () => {
  const cases = [
    { what: "the part before the last dot first, then the extension", names: ["a.r.scr", "a.scr", "a.r.mes", "a.mes"], order: ["a.mes", "a.scr", "a.r.mes", "a.r.scr"] },
    { what: "ASCII letters folded to upper case", names: ["_.scr", "b.scr", "A.scr"], order: ["A.scr", "b.scr", "_.scr"] },
    { what: "ties by bytes", names: ["a.scr", "A.scr", "A.SCR"], order: ["A.SCR", "A.scr", "a.scr"] },
    { what: "UTF-8 bytes beyond ASCII", names: ["é.scr", "z.scr", "Я.scr"], order: ["z.scr", "é.scr", "Я.scr"] },
    { what: "no names", names: [], order: [] },
    { what: "the same name twice", names: ["x.mes", "x.mes"], order: ["x.mes", "x.mes"] },
  ];
  for (const c of cases) {
    test(`fileOrder sorts by ${c.what}`, () => {
      const given = [...c.names];
      assert.deepEqual(mes.fileOrder(given), c.order);
      assert.deepEqual(given, c.names);
    });
  }
});

describe("memory", () => {
  test("10,000 calls of every function and 10,000 runs opened and closed leave the heap as it was", () => {
    const script = text("the quick brown fox jumps over the lazy dog, the quick brown fox again");
    const warm = () => {
      const packed = mes.pack(script);
      mes.packBest(script);
      mes.unpack(packed);
      mes.info(packed);
      mes.fileOrder(["b.scr", "a.scr", "a.r.scr"]);
      assert.throws(() => mes.unpack(longStream(6200)), mes.MesError);
      const unpacker = new mes.UnpackRun();
      unpacker.unpack(packed);
      unpacker.close();
    };
    warm();
    const before = mes.memoryUse();
    for (let i = 0; i < 10000; ++i) {
      warm();
      if (i % 10 === 0) {
        const packer = new mes.FirstGenerationRun();
        packer.pack(script);
        packer.close();
      }
    }
    assert.deepEqual(mes.memoryUse(), before);
  });

  test("a run holds its context until close() and frees it then", () => {
    const before = mes.memoryUse().inUse;
    const packer = new mes.FirstGenerationRun();
    const unpacker = new mes.UnpackRun();
    assert.ok(mes.memoryUse().inUse > before + 1_000_000);
    packer.close();
    unpacker.close();
    assert.equal(mes.memoryUse().inUse, before);
  });
});

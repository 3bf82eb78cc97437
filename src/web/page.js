// The page: the translator picks or drops a folder (or files), sees them per folder in the
// programs' order, packs or unpacks them with one click and saves the results into a folder
// (where the browser lets a page write to disk) or as one zip. A classic script over mes.js (a
// page opened from disk loads no module), with the programs' rules:
// - Scripts are the .scr files, MES files the .mes files (ASCII letters in either case); hidden
//   files and other files are left out, as the programs' default masks leave them.
// - Each folder is a run of its own: its files in the programs' order, one ring carried from file
//   to file, as a program run in that folder would.
// - The first generation packs whole folders only: a run of hand-picked files would start from
//   a zero ring where the folder's run would not.
// - The outputs are named as the programs name them (up to the last ".", then "mes" or "scr") and
//   written as with -o: two inputs of one folder whose outputs would have one name (ASCII
//   letters in either case, as on Windows) refuse that folder's run before anything is made.
// - The first failure ends its folder's run, as it ends a program's run: the files before it
//   keep their results, the files after it are not reached.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const elements = {
    dropZone: $("drop-zone"),
    folderInput: $("folder-input"),
    filesInput: $("files-input"),
    summary: $("summary"),
    runStatus: $("run-status"),
    progressBox: $("progress-box"),
    progress: $("progress"),
    saveFolder: $("save-folder"),
    saveZip: $("save-zip"),
    saveNote: $("save-note"),
    saveStatus: $("save-status"),
    body: $("files-body"),
    actions: [...document.querySelectorAll(".action")],
  };

  let mes = null;
  // The runs: [{ dir, whole, entries: [{ name, path, file, kind, row, info }] }].
  let runs = [];
  let leftOut = 0;
  // The name of the folder that was picked, whose files' paths are relative to it.
  let rootName = "";
  // The last run's results: { mode, outputs: [{ path, bytes }] }.
  let results = null;
  let busy = false;

  const modes = {
    pack: { kind: "script", extension: "mes", verb: "packs", label: "Packed" },
    packBest: { kind: "script", extension: "mes", verb: "packs", label: "Packed smallest" },
    packFirst: { kind: "script", extension: "mes", verb: "packs", label: "Packed first generation" },
    unpack: { kind: "mes", extension: "scr", verb: "unpacks", label: "Unpacked" },
  };

  const kindOf = (name) => {
    if (name.startsWith(".")) return null;
    const lower = name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
    if (lower.endsWith(".scr")) return "script";
    if (lower.endsWith(".mes")) return "mes";
    return null;
  };
  const outputName = (name, extension) => {
    const dot = name.lastIndexOf(".");
    return (dot < 0 ? `${name}.` : name.slice(0, dot + 1)) + extension;
  };
  const foldAscii = (text) => text.replace(/[a-z]/g, (letter) => letter.toUpperCase());
  const join = (dir, name) => (dir === "" ? name : `${dir}/${name}`);
  const number = (n) => String(n);
  const ratio = (packed, unpacked) =>
    unpacked === 0 ? "0.0%" : `${((1 - packed / unpacked) * 100).toFixed(1)}%`;

  const setText = (element, text) => {
    element.textContent = text;
  };
  const cell = (text, className) => {
    const td = document.createElement("td");
    if (className) td.className = className;
    td.textContent = text;
    return td;
  };

  // ---- Choosing ---------------------------------------------------------------------------

  // `picked`: [{ path, file, whole }], path relative to what was picked or dropped. A single top
  // folder that holds everything is dropped from the paths: the outputs are relative to it.
  function choose(picked) {
    results = null;
    const tops = new Set(picked.map(({ path }) => (path.includes("/") ? path.split("/")[0] : "")));
    const strip = tops.size === 1 && !tops.has("") ? [...tops][0].length + 1 : 0;
    rootName = strip > 0 ? [...tops][0] : "(the folder)";
    const byDir = new Map();
    leftOut = 0;
    for (const { path, file, whole } of picked) {
      const relative = path.slice(strip);
      const slash = relative.lastIndexOf("/");
      const dir = slash < 0 ? "" : relative.slice(0, slash);
      const name = relative.slice(slash + 1);
      const kind = kindOf(name);
      const hidden = relative.split("/").some((part) => part.startsWith("."));
      if (kind === null || hidden) {
        ++leftOut;
        continue;
      }
      const key = `${whole ? "folder" : "files"}:${dir}`;
      if (!byDir.has(key)) byDir.set(key, { dir, whole, entries: [] });
      byDir.get(key).entries.push({ name, path: relative, file, kind, info: null });
    }
    const keys = mes.fileOrder([...byDir.keys()]);
    runs = keys.map((key) => {
      const run = byDir.get(key);
      const order = mes.fileOrder(run.entries.map((entry) => entry.name));
      const byName = new Map();
      for (const entry of run.entries) {
        if (!byName.has(entry.name)) byName.set(entry.name, []);
        byName.get(entry.name).push(entry);
      }
      run.entries = order.map((name) => byName.get(name).shift());
      return run;
    });
    render();
    describeChoice();
    readInfo();
  }

  function describeChoice() {
    const scripts = runs.reduce((n, run) => n + run.entries.filter((e) => e.kind === "script").length, 0);
    const mesFiles = runs.reduce((n, run) => n + run.entries.filter((e) => e.kind === "mes").length, 0);
    const folders = runs.length;
    const parts = [
      `${scripts} script${scripts === 1 ? "" : "s"}`,
      `${mesFiles} MES file${mesFiles === 1 ? "" : "s"}`,
      `in ${folders} folder${folders === 1 ? "" : "s"}`,
    ];
    let text = parts.join(", ");
    if (leftOut > 0) text += `; ${leftOut} other file${leftOut === 1 ? "" : "s"} left out`;
    const handPicked = runs.some((run) => !run.whole && run.entries.some((e) => e.kind === "script"));
    if (handPicked) {
      text += ". The first generation packs whole folders only: choose or drop the folder to pack it so.";
    }
    setText(elements.summary, `${text}.`.replace(/\.\.$/, "."));
    setText(elements.runStatus, "");
    setText(elements.saveStatus, "");
    updateButtons();
  }

  function updateButtons() {
    const has = (kind, needWhole) =>
      runs.some((run) => (!needWhole || run.whole) && run.entries.some((e) => e.kind === kind));
    for (const button of elements.actions) {
      const mode = modes[button.dataset.mode];
      button.disabled = busy || mes === null || !has(mode.kind, button.dataset.mode === "packFirst");
    }
    for (const id of ["choose-folder", "choose-files"]) $(id).disabled = busy || mes === null;
    const hasResults = !busy && results !== null && results.outputs.length > 0;
    elements.saveZip.disabled = !hasResults;
    elements.saveFolder.disabled = !hasResults || typeof window.showDirectoryPicker !== "function";
  }

  function render() {
    const body = elements.body;
    body.replaceChildren();
    if (runs.length === 0) {
      const row = document.createElement("tr");
      row.className = "empty";
      const td = cell("No scripts or MES files among the files chosen.");
      td.colSpan = 6;
      row.append(td);
      body.append(row);
      return;
    }
    for (const run of runs) {
      const head = document.createElement("tr");
      head.className = "folder";
      const th = document.createElement("th");
      th.scope = "rowgroup";
      th.colSpan = 6;
      const where = run.dir === "" ? (run.whole ? `${rootName}/` : "") : `${run.dir}/`;
      th.textContent = run.whole ? `${where} (a run of its own)` : `${where}Files picked by hand`;
      head.append(th);
      body.append(head);
      for (const entry of run.entries) {
        const row = document.createElement("tr");
        row.className = entry.kind;
        const name = cell(entry.name, "name");
        name.title = entry.path;
        const labelled = (label, className) => {
          const td = cell("", className);
          td.dataset.label = label;
          return td;
        };
        row.append(name, labelled("packed", "num"), labelled("unpacked", "num"), labelled("ratio", "num"),
          labelled("source", "source"), cell("", "outcome"));
        entry.row = row;
        showSizes(entry);
        body.append(row);
      }
    }
  }

  // The listing's columns: for a MES file its own stream, for a script its size and, once
  // packed, its result.
  function showSizes(entry, packedInfo) {
    const cells = entry.row.children;
    const about = packedInfo ?? (entry.kind === "mes" ? entry.info : null);
    if (about) {
      setText(cells[1], number(about.packedSize));
      setText(cells[2], number(about.unpackedSize));
      setText(cells[3], ratio(about.packedSize, about.unpackedSize));
      setText(cells[4], about.readsRing ? "ring" : "self");
      cells[4].className = `source ${about.readsRing ? "ring" : "self"}`;
    } else if (entry.kind === "script") {
      setText(cells[1], "");
      setText(cells[2], number(entry.file.size));
      setText(cells[3], "");
      setText(cells[4], "");
    } else {
      setText(cells[1], number(entry.file.size));
    }
  }

  function showOutcome(entry, text, state) {
    const outcome = entry.row.children[5];
    setText(outcome, text);
    outcome.className = `outcome ${state}`;
  }

  // The bytes of each entry's file, in order, with up to `ahead` files read at once (a browser
  // takes a while to hand over each file, far longer than coding it); a file that cannot be read
  // gives its error.
  async function* readAhead(entries, ahead = 32) {
    const pending = [];
    let next = 0;
    const start = () => {
      const file = entries[next++].file;
      pending.push(file.arrayBuffer().then((buffer) => new Uint8Array(buffer), (error) => error));
    };
    while (next < entries.length && pending.length < ahead) start();
    while (pending.length > 0) {
      const bytes = await pending.shift();
      if (next < entries.length) start();
      yield bytes;
    }
  }

  // Reads what each MES file holds (mesexpand --list's columns).
  async function readInfo() {
    const chosen = runs;
    for (const run of chosen) {
      const entries = run.entries.filter((entry) => entry.kind === "mes");
      let index = 0;
      for await (const bytes of readAhead(entries)) {
        const entry = entries[index++];
        try {
          if (bytes instanceof Error) throw bytes;
          entry.info = mes.info(bytes);
        } catch (error) {
          entry.info = null;
          if (chosen === runs) showOutcome(entry, failureText(entry, error, modes.unpack), "failed");
        }
        if (chosen !== runs) return;
        showSizes(entry);
      }
      showTotals(run, entries);
    }
  }

  // The last line of mesexpand --list for a folder's MES files: their sizes summed and the
  // number of files that read the ring.
  function showTotals(run, entries) {
    const read = entries.filter((entry) => entry.info !== null);
    if (read.length === 0) return;
    const packed = read.reduce((n, entry) => n + entry.info.packedSize, 0);
    const unpacked = read.reduce((n, entry) => n + entry.info.unpackedSize, 0);
    const ring = read.filter((entry) => entry.info.readsRing).length;
    const row = document.createElement("tr");
    row.className = "totals";
    const files = `${read.length} file${read.length === 1 ? "" : "s"}`;
    row.append(
      cell(`(totals: ${files}, ${ring} read${ring === 1 ? "s" : ""} the ring)`, "name"),
      cell(number(packed), "num"),
      cell(number(unpacked), "num"),
      cell(ratio(packed, unpacked), "num"),
      cell("", "source"),
      cell("", "outcome"),
    );
    entries.at(-1).row.after(row);
  }

  function failureText(entry, error, mode) {
    if (!(error instanceof mes.MesError)) return `${entry.path}: ${error.message}`;
    const limits = {
      pack: [mes.SCRIPT_LIMIT, mes.PACKED_LIMIT],
      packBest: [mes.SCRIPT_LIMIT, mes.PACKED_LIMIT],
      packFirst: [mes.FIRST_GENERATION_LIMIT, mes.FIRST_GENERATION_LIMIT],
      unpack: [mes.PACKED_LIMIT, mes.SCRIPT_LIMIT],
    }[mode.name];
    switch (error.status) {
      case mes.Status.INPUT_TOO_LARGE:
        return `${entry.path} is ${entry.file.size} bytes, more than the ${limits[0]} that fit.`;
      case mes.Status.RESULT_TOO_LARGE:
        return `${entry.path} ${mode.verb} to more than the ${limits[1]} bytes that fit.`;
      case mes.Status.INTERNAL:
        return `${entry.path} does not unpack to its script: internal error.`;
      default:
        return `${entry.path}: ${error.message}`;
    }
  }
  for (const [name, mode] of Object.entries(modes)) mode.name = name;

  function pickedFromInput(input, whole) {
    return [...input.files].map((file) => ({
      path: whole && file.webkitRelativePath ? file.webkitRelativePath : file.name,
      file,
      whole,
    }));
  }

  // A dropped folder is read whole; dropped files are picked by hand.
  async function pickedFromDrop(items) {
    const picked = [];
    const readAll = (reader) =>
      new Promise((resolve, reject) => {
        const all = [];
        const next = () =>
          reader.readEntries((batch) => {
            if (batch.length === 0) resolve(all);
            else {
              all.push(...batch);
              next();
            }
          }, reject);
        next();
      });
    const fileOf = (entry) => new Promise((resolve, reject) => entry.file(resolve, reject));
    const walk = async (entry, whole) => {
      if (entry.isFile) {
        picked.push({ path: entry.fullPath.replace(/^\//, ""), file: await fileOf(entry), whole });
      } else if (entry.isDirectory) {
        for (const child of await readAll(entry.createReader())) await walk(child, true);
      }
    };
    const entries = [...items].map((item) => item.webkitGetAsEntry && item.webkitGetAsEntry()).filter(Boolean);
    for (const entry of entries) await walk(entry, false);
    return picked;
  }

  // Dropped files where the browser gives no entries: picked by hand.
  const pickedFromFiles = (files) => [...files].map((file) => ({ path: file.name, file, whole: false }));

  // ---- Running ------------------------------------------------------------------------------

  const yieldToPage = () => new Promise((resolve) => setTimeout(resolve, 0));

  async function run(modeName) {
    const mode = modes[modeName];
    busy = true;
    updateButtons();
    results = null;
    setText(elements.saveStatus, "");
    const todo = runs.filter((r) => r.entries.some((e) => e.kind === mode.kind));
    const total = todo.reduce((n, r) => n + r.entries.filter((e) => e.kind === mode.kind).length, 0);
    elements.progress.max = Math.max(total, 1);
    elements.progress.value = 0;
    const showProgress = setTimeout(() => {
      elements.progressBox.hidden = false;
    }, 200);
    const started = performance.now();
    let done = 0;
    let written = 0;
    let failed = 0;
    let lastYield = performance.now();
    const outputs = [];
    for (const r of runs) {
      for (const entry of r.entries) {
        if (entry.kind === "script") showSizes(entry);
        showOutcome(entry, "", "");
      }
    }
    for (const r of todo) {
      const entries = r.entries.filter((e) => e.kind === mode.kind);
      if (modeName === "packFirst" && !r.whole) {
        for (const entry of entries) {
          showOutcome(entry, "Left out: the first generation packs whole folders from a zero ring; choose the folder.", "skipped");
        }
        done += entries.length;
        continue;
      }
      const collision = findCollision(r, entries, mode);
      if (collision) {
        for (const entry of entries) {
          const mine = entry === collision[0] || entry === collision[1];
          showOutcome(entry, mine ? collision[2] : "Not written: the folder's run was refused.", mine ? "failed" : "skipped");
        }
        ++failed;
        done += entries.length;
        continue;
      }
      const firstRun = modeName === "packFirst" ? new mes.FirstGenerationRun() : null;
      const unpackRun = modeName === "unpack" ? new mes.UnpackRun() : null;
      try {
        let stopped = null;
        let index = 0;
        for await (const bytes of readAhead(entries)) {
          const entry = entries[index++];
          const out = join(r.dir, outputName(entry.name, mode.extension));
          try {
            if (bytes instanceof Error) throw bytes;
            let result;
            if (modeName === "pack") result = mes.pack(bytes);
            else if (modeName === "packBest") result = mes.packBest(bytes);
            else if (modeName === "packFirst") result = firstRun.pack(bytes);
            else result = unpackRun.unpack(bytes);
            outputs.push({ path: out, bytes: result });
            ++written;
            if (mode.kind === "script") {
              const about = mes.info(result);
              showSizes(entry, about);
            }
            showOutcome(entry, `Processing ${out}`, "done");
          } catch (error) {
            showOutcome(entry, failureText(entry, error, mode), "failed");
            ++failed;
            stopped = entry.path;
          }
          if (stopped) {
            for (const later of entries.slice(index)) {
              showOutcome(later, `Not reached: the run stopped at ${stopped}.`, "skipped");
            }
            done += entries.length - index + 1;
            break;
          }
          ++done;
          if (performance.now() - lastYield > 100) {
            elements.progress.value = done;
            await yieldToPage();
            lastYield = performance.now();
          }
        }
      } finally {
        firstRun?.close();
        unpackRun?.close();
      }
    }
    clearTimeout(showProgress);
    elements.progress.value = done;
    elements.progressBox.hidden = true;
    const seconds = ((performance.now() - started) / 1000).toFixed(1);
    results = { mode: modeName, outputs };
    busy = false;
    updateButtons();
    let text = `${mode.label}: ${written} file${written === 1 ? "" : "s"} in ${seconds} s`;
    if (failed > 0) text += `; ${failed} run${failed === 1 ? "" : "s"} stopped at a failure (see the files)`;
    setText(elements.runStatus, `${text}. ${written > 0 ? "Save the results below." : ""}`.trim());
    elements.runStatus.dataset.done = String(++runsFinished);
  }
  let runsFinished = 0;

  // Two inputs of one folder whose outputs would have one name: [first, second, message].
  function findCollision(r, entries, mode) {
    const seen = new Map();
    for (const entry of entries) {
      const out = outputName(entry.name, mode.extension);
      const key = foldAscii(out);
      if (seen.has(key)) {
        const first = seen.get(key);
        const firstOut = join(r.dir, outputName(first.name, mode.extension));
        return [first, entry, `${first.path} and ${entry.path} would both be written to ${firstOut}.`];
      }
      seen.set(key, entry);
    }
    return null;
  }

  // ---- Saving ---------------------------------------------------------------------------------

  const encoder = new TextEncoder();
  const crcTable = (() => {
    const table = new Uint32Array(256);
    for (let n = 0; n < 256; ++n) {
      let c = n;
      for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      table[n] = c >>> 0;
    }
    return table;
  })();
  const crc32 = (bytes) => {
    let c = 0xffffffff;
    for (let i = 0; i < bytes.length; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };

  // A zip of stored (uncompressed) entries with UTF-8 names: MES files hardly compress further,
  // and every unzip program reads it.
  function zip(outputs) {
    const parts = [];
    const central = [];
    let offset = 0;
    const now = new Date();
    const time = (now.getHours() << 11) | (now.getMinutes() << 5) | (now.getSeconds() >> 1);
    const date = ((now.getFullYear() - 1980) << 9) | ((now.getMonth() + 1) << 5) | now.getDate();
    for (const { path, bytes } of outputs) {
      const name = encoder.encode(path);
      const crc = crc32(bytes);
      const local = new DataView(new ArrayBuffer(30));
      local.setUint32(0, 0x04034b50, true);
      local.setUint16(4, 20, true);
      local.setUint16(6, 0x0800, true);
      local.setUint16(8, 0, true);
      local.setUint16(10, time, true);
      local.setUint16(12, date, true);
      local.setUint32(14, crc, true);
      local.setUint32(18, bytes.length, true);
      local.setUint32(22, bytes.length, true);
      local.setUint16(26, name.length, true);
      local.setUint16(28, 0, true);
      parts.push(local, name, bytes);
      const entry = new DataView(new ArrayBuffer(46));
      entry.setUint32(0, 0x02014b50, true);
      entry.setUint16(4, 20, true);
      entry.setUint16(6, 20, true);
      entry.setUint16(8, 0x0800, true);
      entry.setUint16(10, 0, true);
      entry.setUint16(12, time, true);
      entry.setUint16(14, date, true);
      entry.setUint32(16, crc, true);
      entry.setUint32(20, bytes.length, true);
      entry.setUint32(24, bytes.length, true);
      entry.setUint16(28, name.length, true);
      entry.setUint32(42, offset, true);
      central.push(entry, name);
      offset += 30 + name.length + bytes.length;
    }
    const centralSize = central.reduce((n, part) => n + part.byteLength, 0);
    const end = new DataView(new ArrayBuffer(22));
    end.setUint32(0, 0x06054b50, true);
    end.setUint16(8, outputs.length, true);
    end.setUint16(10, outputs.length, true);
    end.setUint32(12, centralSize, true);
    end.setUint32(16, offset, true);
    return new Blob([...parts, ...central, end], { type: "application/zip" });
  }

  function saveZip() {
    if (!results) return;
    // A zip without its 64-bit extension counts at most 65,535 entries and 4 GB.
    const size = results.outputs.reduce((n, { path, bytes }) => n + 76 + 2 * path.length * 3 + bytes.length, 22);
    if (results.outputs.length > 0xffff || size > 0xffffffff) {
      setText(elements.saveStatus, "Too many files for one zip: save them into a folder, or choose fewer.");
      return;
    }
    const name = results.mode === "unpack" ? "mes-scripts.zip" : "mes-files.zip";
    const url = URL.createObjectURL(zip(results.outputs));
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    setText(elements.saveStatus, `Saved ${results.outputs.length} files as ${name}.`);
  }

  async function saveFolder() {
    if (!results) return;
    let root;
    try {
      root = await window.showDirectoryPicker({ id: "mes-output", mode: "readwrite" });
    } catch (error) {
      if (error.name === "AbortError") return;
      setText(elements.saveStatus, `The folder could not be opened: ${error.message}`);
      return;
    }
    busy = true;
    updateButtons();
    let saved = 0;
    try {
      for (const { path, bytes } of results.outputs) {
        const parts = path.split("/");
        let dir = root;
        for (const part of parts.slice(0, -1)) dir = await dir.getDirectoryHandle(part, { create: true });
        const handle = await dir.getFileHandle(parts.at(-1), { create: true });
        const writable = await handle.createWritable();
        await writable.write(bytes);
        await writable.close();
        ++saved;
      }
      setText(elements.saveStatus, `Saved ${saved} files into the folder ${root.name}.`);
    } catch (error) {
      setText(elements.saveStatus, `Saving stopped after ${saved} files: ${error.message}`);
    } finally {
      busy = false;
      updateButtons();
    }
  }

  // ---- Wiring ---------------------------------------------------------------------------------

  $("choose-folder").addEventListener("click", () => elements.folderInput.click());
  $("choose-files").addEventListener("click", () => elements.filesInput.click());
  elements.folderInput.addEventListener("change", () => {
    if (mes !== null && !busy && elements.folderInput.files.length > 0) choose(pickedFromInput(elements.folderInput, true));
    elements.folderInput.value = "";
  });
  elements.filesInput.addEventListener("change", () => {
    if (mes !== null && !busy && elements.filesInput.files.length > 0) choose(pickedFromInput(elements.filesInput, false));
    elements.filesInput.value = "";
  });
  const zone = elements.dropZone;
  for (const type of ["dragenter", "dragover"]) {
    zone.addEventListener(type, (event) => {
      event.preventDefault();
      zone.classList.add("dragging");
    });
  }
  zone.addEventListener("dragleave", () => zone.classList.remove("dragging"));
  zone.addEventListener("drop", async (event) => {
    event.preventDefault();
    zone.classList.remove("dragging");
    if (busy || mes === null) return;
    const picked = await pickedFromDrop(event.dataTransfer.items);
    choose(picked.length > 0 ? picked : pickedFromFiles(event.dataTransfer.files));
  });
  for (const button of elements.actions) {
    button.addEventListener("click", () => {
      if (!busy) run(button.dataset.mode);
    });
  }
  elements.saveZip.addEventListener("click", saveZip);
  elements.saveFolder.addEventListener("click", saveFolder);
  setText(
    elements.saveNote,
    typeof window.showDirectoryPicker === "function"
      ? "This browser can write the results into a folder you pick (subfolders are made as needed), or save them as one zip."
      : "This browser cannot write into a folder: the results are saved as one zip (Chrome, Edge and other Chromium browsers can write into a folder).",
  );

  setText(elements.summary, "Loading the coders…");
  self.mesReady.then(
    (module) => {
      mes = module;
      setText(elements.summary, `Ready (MES tools ${mes.version}). Choose a folder of scripts or MES files.`);
      document.body.dataset.ready = "true";
      updateButtons();
    },
    (error) => {
      setText(elements.summary, `The coders could not be loaded: ${error.message}`);
    },
  );
})();

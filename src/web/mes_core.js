// The MES coders for JavaScript: the library's C interface compiled to WebAssembly (mes.wasm),
// wrapped in functions that take and give Uint8Array. `make web` puts this code twice into
// build-web/: in mes.mjs, the ES module for Node and browsers, and in mes.js, the classic script
// of the page (a page opened from disk may load no module and fetch nothing). Both carry the
// WebAssembly inlined as base64, so they load with nothing beside them and no network.
//
// How a call runs. The WebAssembly module owns two fixed buffers of the largest size any coder
// takes or gives (105,004 bytes). A call copies its input into the one, codes it into the other
// and copies the result out into a new Uint8Array; nothing is allocated for it. An input longer
// than the buffer is over every coder's limit and refused before it is copied, with the status
// the library gives for it; every other refusal is the library's own. A refusal throws a MesError
// whose `status` is the library's code and whose `message` its sentence.
//
// Contexts. pack and packBest share one packing context (its tables, about 7 MB), made at their
// first call and kept. unpack codes as the first file of a run, with no context. A
// FirstGenerationRun or an UnpackRun holds a context of its own (its ring) until close(); a run
// that is dropped without close() is freed when the garbage collector takes it. So the heap holds
// the shared packing context and the runs that are open, and no more however many files pass.
//
// Nothing here re-implements the library: the order of names and what a stream reads are asked of
// it (mes_compare_names, mes_unpack_info).
async function createMes(wasmBytes) {
  const { instance } = await WebAssembly.instantiate(wasmBytes, {
    env: { emscripten_notify_memory_growth() {} },
  });
  const c = instance.exports;
  c._initialize();

  const memory = c.memory;
  let heap = new Uint8Array(memory.buffer);
  // The views of the heap are made again after it grew (growing detaches the old buffer).
  const bytesOfHeap = () => {
    if (heap.buffer !== memory.buffer) heap = new Uint8Array(memory.buffer);
    return heap;
  };
  const wordAt = (address) => new DataView(memory.buffer).getUint32(address, true);

  const input = c.mes_web_input();
  const output = c.mes_web_output();
  const bufferSize = c.mes_web_buffer_size();
  // One word for a call's result size and four for the information of a stream.
  const slots = c.malloc(32);
  if (slots === 0) throw new RangeError("mes: no memory for the module's first 32 bytes");
  const sizeSlot = slots;
  const infoSlot = slots + 8;

  const Status = Object.freeze({
    OK: 0,
    NULL_POINTER: 1,
    INPUT_TOO_LARGE: 2,
    RESULT_TOO_LARGE: 3,
    DST_TOO_SMALL: 4,
    INTERNAL: 5,
  });

  const decoder = new TextDecoder();
  const cString = (address) => {
    const bytes = bytesOfHeap();
    let end = address;
    while (bytes[end] !== 0) ++end;
    return decoder.decode(bytes.subarray(address, end));
  };

  class MesError extends Error {
    constructor(status) {
      super(cString(c.mes_error_message(status)));
      this.name = "MesError";
      this.status = status;
    }
  }

  const asBytes = (data, what) => {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer) return new Uint8Array(data);
    if (typeof SharedArrayBuffer === "function" && data instanceof SharedArrayBuffer) {
      return new Uint8Array(data);
    }
    throw new TypeError(`${what}: expected a Uint8Array, got ${data === null ? "null" : typeof data}`);
  };

  // Copies `data` in, runs `coder(context, src, size, dst, capacity, &size)` and copies the
  // result out.
  const code = (coder, context, data, what) => {
    const bytes = asBytes(data, what);
    if (bytes.length > bufferSize) throw new MesError(Status.INPUT_TOO_LARGE);
    bytesOfHeap().set(bytes, input);
    const status = coder(context, input, bytes.length, output, bufferSize, sizeSlot);
    if (status !== Status.OK) throw new MesError(status);
    const size = wordAt(sizeSlot);
    return bytesOfHeap().slice(output, output + size);
  };

  const outOfMemory = (what) => new RangeError(`${what}: no memory for its context`);

  let packContext = 0;
  const sharedPackContext = (what) => {
    if (packContext === 0) {
      packContext = c.mes_pack_context_create();
      if (packContext === 0) throw outOfMemory(what);
    }
    return packContext;
  };

  const pack = (script) => code(c.mes_pack, sharedPackContext("pack"), script, "pack");
  const packBest = (script) =>
    code(c.mes_pack_best, sharedPackContext("packBest"), script, "packBest");
  const unpack = (mes) => code(c.mes_unpack, 0, mes, "unpack");

  const info = (mes) => {
    const bytes = asBytes(mes, "info");
    if (bytes.length > bufferSize) throw new MesError(Status.INPUT_TOO_LARGE);
    bytesOfHeap().set(bytes, input);
    const status = c.mes_unpack_info(input, bytes.length, infoSlot);
    if (status !== Status.OK) throw new MesError(status);
    return {
      packedSize: wordAt(infoSlot),
      unpackedSize: wordAt(infoSlot + 4),
      readsRing: wordAt(infoSlot + 8) !== 0,
      endsWithEndToken: wordAt(infoSlot + 12) !== 0,
    };
  };

  const encoder = new TextEncoder();
  // The names sorted as the programs take them; a new array, ties in the order given.
  const fileOrder = (names) => {
    if (!Array.isArray(names)) throw new TypeError("fileOrder: expected an array of names");
    const encoded = names.map((name) => {
      if (typeof name !== "string") throw new TypeError("fileOrder: every name must be a string");
      if (name.includes("\0")) throw new TypeError("fileOrder: a name holds no NUL character");
      return encoder.encode(name);
    });
    const total = encoded.reduce((sum, bytes) => sum + bytes.length + 1, 0);
    const block = c.malloc(Math.max(total, 1));
    if (block === 0) throw new RangeError("fileOrder: no memory for the names");
    try {
      const addresses = [];
      let at = block;
      const bytes = bytesOfHeap();
      for (const name of encoded) {
        addresses.push(at);
        bytes.set(name, at);
        bytes[at + name.length] = 0;
        at += name.length + 1;
      }
      const order = names.map((_, index) => index);
      order.sort((a, b) => c.mes_compare_names(addresses[a], addresses[b]));
      return order.map((index) => names[index]);
    } finally {
      c.free(block);
    }
  };

  // Runs free their context on close(), or when collected without it. What a run holds is kept
  // here rather than on the object, out of its callers' reach.
  const finalizer = new FinalizationRegistry(({ free, context }) => free(context));
  const runState = new WeakMap();
  const openContext = (run, call) => {
    const state = runState.get(run);
    if (state.context === 0) throw new Error(`${state.what}.${call}: the run is closed`);
    return state.context;
  };

  class Run {
    constructor(what, create, free, reset) {
      const context = create();
      if (context === 0) throw outOfMemory(what);
      runState.set(this, { what, context, free, reset });
      finalizer.register(this, { free, context }, this);
    }
    get closed() {
      return runState.get(this).context === 0;
    }
    reset() {
      runState.get(this).reset(openContext(this, "reset"));
    }
    close() {
      const state = runState.get(this);
      if (state.context === 0) return;
      finalizer.unregister(this);
      state.free(state.context);
      state.context = 0;
    }
  }
  if (typeof Symbol.dispose === "symbol") {
    Run.prototype[Symbol.dispose] = function () {
      this.close();
    };
  }

  class FirstGenerationRun extends Run {
    constructor() {
      super(
        "FirstGenerationRun",
        c.mes_first_generation_context_create,
        c.mes_first_generation_context_free,
        c.mes_first_generation_context_reset,
      );
    }
    pack(script) {
      const context = openContext(this, "pack");
      return code(c.mes_pack_first_generation, context, script, "FirstGenerationRun.pack");
    }
  }

  class UnpackRun extends Run {
    constructor() {
      super(
        "UnpackRun",
        c.mes_unpack_context_create,
        c.mes_unpack_context_free,
        c.mes_unpack_context_reset,
      );
    }
    unpack(mes) {
      return code(c.mes_unpack, openContext(this, "unpack"), mes, "UnpackRun.unpack");
    }
  }

  return Object.freeze({
    pack,
    packBest,
    unpack,
    info,
    fileOrder,
    FirstGenerationRun,
    UnpackRun,
    MesError,
    Status,
    SCRIPT_LIMIT: c.mes_web_script_limit(),
    PACKED_LIMIT: c.mes_web_packed_limit(),
    FIRST_GENERATION_LIMIT: c.mes_web_first_generation_limit(),
    version: cString(c.mes_version_string()),
    memoryUse: () => ({ reserved: memory.buffer.byteLength, inUse: c.mes_web_heap_in_use() }),
  });
}

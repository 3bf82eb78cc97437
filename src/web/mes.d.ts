// mes.d.ts: the types of mes.mjs, the MES coders as an ES module.

/** The library's status codes; a MesError carries one of them. */
export declare const Status: Readonly<{
  OK: 0;
  NULL_POINTER: 1;
  /** The input is over the coder's limit. */
  INPUT_TOO_LARGE: 2;
  /** The result would be over the coder's limit (a packed stream the game cannot load, or a
   * damaged stream that unpacks to more than SCRIPT_LIMIT bytes). */
  RESULT_TOO_LARGE: 3;
  DST_TOO_SMALL: 4;
  /** A packed result did not unpack to its script: a fault of the coders, never of the input. */
  INTERNAL: 5;
}>;

/** A refused call: `status` is the library's code, `message` its sentence. */
export declare class MesError extends Error {
  readonly name: "MesError";
  readonly status: number;
}

/** The largest script (105,004 bytes): what pack and packBest take and unpack gives. */
export declare const SCRIPT_LIMIT: number;
/** The largest MES file (100,000 bytes): what pack and packBest give and unpack takes. */
export declare const PACKED_LIMIT: number;
/** The largest script and MES file of the first generation (65,535 bytes). */
export declare const FIRST_GENERATION_LIMIT: number;
/** The library's version, "1.0.0". */
export declare const version: string;

/** What may be passed as bytes: a Uint8Array, any other view of an ArrayBuffer, or a whole
 * ArrayBuffer (or SharedArrayBuffer). */
export type Bytes = Uint8Array | ArrayBufferView | ArrayBufferLike;

/** Packs a script exactly as the game's second-generation packer does (mescomp2). */
export declare function pack(script: Bytes): Uint8Array;
/** Packs a script into the smallest stream that ends with the end token (mescomp2 --best). */
export declare function packBest(script: Bytes): Uint8Array;
/** Unpacks a MES file as the first file of a run, from a zero ring (mesexpand). */
export declare function unpack(mes: Bytes): Uint8Array;

/** What a MES file holds, as mesexpand --list shows it. */
export interface StreamInfo {
  /** The bytes the stream takes, up to and with its stored end token (bytes after it are no
   * part of it); the whole size where the bytes run out before an end token. */
  packedSize: number;
  /** The bytes it unpacks to. */
  unpackedSize: number;
  /** Whether a match copies from before the file's own start (the ring of the files before it):
   * "ring" in the listing, else "self". */
  readsRing: boolean;
  /** Whether the stream ends with its end token as a packer stores it (false for a cut
   * stream). Every stream the packers write does. */
  endsWithEndToken: boolean;
}
/** Decodes a MES file in memory and tells what it holds; refuses what unpack refuses. */
export declare function info(mes: Bytes): StreamInfo;

/** The names in the order in which the programs take them (a new array; ties keep their order). */
export declare function fileOrder(names: readonly string[]): string[];

/** A run of the first generation (mescomp): each pack may copy what the files before it left in
 * the ring. Its context (about 1.5 MB) is freed by close(). */
export declare class FirstGenerationRun {
  constructor();
  /** Packs the next script of the run. */
  pack(script: Bytes): Uint8Array;
  /** Starts the run again from a zero ring. */
  reset(): void;
  /** Frees the run's context; the run takes no further call. Calling it again does nothing. */
  close(): void;
  readonly closed: boolean;
}

/** A run of the unpacker: each unpack continues from the ring the files before it left. Its
 * context (about 4 KB) is freed by close(). */
export declare class UnpackRun {
  constructor();
  /** Unpacks the next MES file of the run. */
  unpack(mes: Bytes): Uint8Array;
  /** Starts the run again from a zero ring. */
  reset(): void;
  /** Frees the run's context; the run takes no further call. Calling it again does nothing. */
  close(): void;
  readonly closed: boolean;
}

/** The module's memory: `reserved`, the bytes of WebAssembly memory it holds (which never
 * shrinks), and `inUse`, the bytes of its heap in use (the shared packing context and the runs
 * that are open). */
export declare function memoryUse(): { reserved: number; inUse: number };

declare const mes: {
  pack: typeof pack;
  packBest: typeof packBest;
  unpack: typeof unpack;
  info: typeof info;
  fileOrder: typeof fileOrder;
  FirstGenerationRun: typeof FirstGenerationRun;
  UnpackRun: typeof UnpackRun;
  MesError: typeof MesError;
  Status: typeof Status;
  SCRIPT_LIMIT: number;
  PACKED_LIMIT: number;
  FIRST_GENERATION_LIMIT: number;
  version: string;
  memoryUse: typeof memoryUse;
};
export default mes;

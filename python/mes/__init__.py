"""The MES coders from Python: unpack MES files, pack scripts as the MES tools do.

    import mes
    script = mes.unpack(open("intro.mes", "rb").read())
    open("intro.mes", "wb").write(mes.pack(script))

unpack(data, run=None)       the script of a MES file (bytes); with an UnpackRun, as the next
                             file of that run
pack(data, best=False)       the MES bytes of a script, exactly as the game's second-generation
                             packer wrote them; best=True: the smallest stream (mescomp2 --best)
pack_first_generation(data, run=None)
                             the MES bytes of a script as the first-generation packer (mescomp)
                             writes them; with a FirstGenerationRun, as the next file of that run
info(data)                   what a MES file is, without unpacking it: its sizes, whether it
                             reads the ring of the files before it, whether it ends with its end
                             token (a StreamInfo)
file_order(names)            the names of one folder's files in the order in which the programs
                             take them

A MES file has no header, so nothing in the bytes tells how a first-generation stream depends on
the files packed before it: such files unpack right as the first file of a run, or in the order in
which they were packed, each run keeping its ring. The programs take a folder's files in
file_order(), and each run starts from a zero ring:

    packing = mes.FirstGenerationRun()
    streams = [mes.pack_first_generation(s, packing) for s in scripts]
    unpacking = mes.UnpackRun()
    assert [mes.unpack(m, unpacking) for m in streams] == scripts

(FirstGenerationRing and UnpackRing are the former names of the two classes.)

Failures raise MesError, whose `status` is the library's error code; it survives pickling, so a
refusal in a worker process reaches the parent as itself. Inputs are bytes-like objects (bytes,
bytearray, memoryview, ...), anything else is a TypeError; results are bytes. Calls on different
threads run at the same time: the calls without a run use a context of the thread's own, made at
its first call and kept. A run is one sequence of files: calls on it from several threads at once
take their turns, one after the other.

The module uses only the standard library (ctypes) over the shared library libmes: the file that
the environment variable MES_LIBRARY names, else the library inside this package (where
`pip install` puts it), beside it, or in the library folder of the prefix that `make install`
filled, else the one that the system's loader finds.
"""

import ctypes
import functools
import operator
import os
import sys
import threading
from typing import Iterable, List, NamedTuple, Optional, Union

__all__ = [
    "FIRST_GENERATION_LIMIT",
    "FirstGenerationRing",
    "FirstGenerationRun",
    "MesError",
    "PACKED_LIMIT",
    "SCRIPT_LIMIT",
    "StreamInfo",
    "UnpackRing",
    "UnpackRun",
    "file_order",
    "info",
    "pack",
    "pack_first_generation",
    "unpack",
    "version",
]

#: The largest script: what pack() takes and unpack() gives.
SCRIPT_LIMIT = 105004
#: The largest MES file: what pack() gives and unpack() takes.
PACKED_LIMIT = 100000
#: The largest script and the largest MES file of the first generation.
FIRST_GENERATION_LIMIT = 65535

# The library's status codes.
OK = 0
ERROR_NULL_POINTER = 1
ERROR_INPUT_TOO_LARGE = 2
ERROR_RESULT_TOO_LARGE = 3
ERROR_DST_TOO_SMALL = 4
ERROR_INTERNAL = 5

BytesLike = Union[bytes, bytearray, memoryview]


def _library_names() -> List[str]:
    if sys.platform == "win32":
        return ["mes.dll"]
    if sys.platform == "darwin":
        return ["libmes.1.dylib", "libmes.dylib"]
    return ["libmes.so.1"]


def _load() -> ctypes.CDLL:
    named = os.environ.get("MES_LIBRARY")
    if named:
        try:
            return ctypes.CDLL(named)
        except OSError as error:
            raise ImportError(f"MES_LIBRARY={named} cannot be loaded: {error}") from error
    here = os.path.dirname(os.path.abspath(__file__))
    # Inside the package (pip), beside it (the Windows zip), the prefix's library folder
    # (make install: PREFIX/lib/python3/site-packages/mes).
    folders = (here, os.path.dirname(here), os.path.normpath(os.path.join(here, *[os.pardir] * 3)))
    for folder in folders:
        for name in _library_names():
            path = os.path.join(folder, name)
            if os.path.exists(path):
                return ctypes.CDLL(path)
    for name in _library_names():
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    raise ImportError(
        "the MES library (" + " or ".join(_library_names()) + ") was found neither through "
        "MES_LIBRARY nor in or beside " + here + " nor by the system's loader")


_lib = _load()


class _StreamInfo(ctypes.Structure):
    _fields_ = [("packed_size", ctypes.c_size_t), ("unpacked_size", ctypes.c_size_t),
                ("reads_ring", ctypes.c_int), ("ends_with_end_token", ctypes.c_int)]


_size_p = ctypes.POINTER(ctypes.c_size_t)
_coder_arguments = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_void_p,
                    ctypes.c_size_t, _size_p]
for _name in ("mes_unpack", "mes_pack", "mes_pack_best", "mes_pack_first_generation"):
    getattr(_lib, _name).argtypes = _coder_arguments
    getattr(_lib, _name).restype = ctypes.c_int
for _kind in ("unpack", "pack", "first_generation"):
    getattr(_lib, f"mes_{_kind}_context_create").argtypes = []
    getattr(_lib, f"mes_{_kind}_context_create").restype = ctypes.c_void_p
    getattr(_lib, f"mes_{_kind}_context_free").argtypes = [ctypes.c_void_p]
    getattr(_lib, f"mes_{_kind}_context_free").restype = None
for _kind in ("unpack", "first_generation"):
    getattr(_lib, f"mes_{_kind}_context_reset").argtypes = [ctypes.c_void_p]
    getattr(_lib, f"mes_{_kind}_context_reset").restype = None
_lib.mes_unpack_info.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(_StreamInfo)]
_lib.mes_unpack_info.restype = ctypes.c_int
_lib.mes_compare_names.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
_lib.mes_compare_names.restype = ctypes.c_int
_lib.mes_error_message.argtypes = [ctypes.c_int]
_lib.mes_error_message.restype = ctypes.c_char_p
_lib.mes_version_string.argtypes = []
_lib.mes_version_string.restype = ctypes.c_char_p


def _message(status: int) -> str:
    if not -2**31 <= status < 2**31:
        return "unknown status"
    return _lib.mes_error_message(status).decode("ascii")


class MesError(Exception):
    """A call that the library refused; `status` is its error code (ERROR_...), `message` the
    library's sentence for it. Pickles with both."""

    def __init__(self, status: int, message: Optional[str] = None) -> None:
        self.status = operator.index(status)  # TypeError for what is no integer
        self.message = _message(self.status) if message is None else str(message)
        super().__init__(self.status, self.message)

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        return (type(self), (self.status, self.message))


def version() -> str:
    """The version of the library that is loaded, as "MAJOR.MINOR.PATCH"."""
    return _lib.mes_version_string().decode("ascii")


def _as_bytes(data: BytesLike, limit: int) -> bytes:
    """`data` as bytes that no other thread can change during a call; TypeError for an object
    that is no bytes-like object (str, None, a number...), MesError past `limit`."""
    if isinstance(data, bytes):
        if len(data) > limit:
            raise MesError(ERROR_INPUT_TOO_LARGE)
        return data
    if isinstance(data, str):
        raise TypeError("a bytes-like object is required, not 'str' (encode it first)")
    view = memoryview(data)  # TypeError for anything without the buffer protocol
    if view.nbytes > limit:
        raise MesError(ERROR_INPUT_TOO_LARGE)
    return view.tobytes()


class _Context:
    """A context of the library, freed with the object (or by close())."""

    _kind = ""

    def __init__(self) -> None:
        self._free = getattr(_lib, f"mes_{self._kind}_context_free")
        self._handle = getattr(_lib, f"mes_{self._kind}_context_create")()
        if not self._handle:
            raise MemoryError(f"no memory for a {self._kind} context")

    def _close(self) -> None:
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._free(handle)

    def __del__(self) -> None:
        self._close()


class _Run(_Context):
    """A run's context, which one call uses at a time."""

    def __init__(self) -> None:
        super().__init__()
        self._lock = threading.Lock()
        self._reset = getattr(_lib, f"mes_{self._kind}_context_reset")

    def reset(self) -> None:
        """Starts a new run: the ring is zero again, as for the first file of a run."""
        with self._lock:
            self._reset(self._live())

    def close(self) -> None:
        """Frees the context now (after a call on it that is under way); the run can no longer
        be used."""
        with self._lock:
            self._close()

    def __enter__(self):
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the run is closed")
        return self._handle


class UnpackRun(_Run):
    """An unpacking run: its ring is carried from each unpack() to the next."""

    _kind = "unpack"


class FirstGenerationRun(_Run):
    """A first-generation packing run: its ring (with the packer's tables, about 1.6 MB) is
    carried from each pack_first_generation() to the next."""

    _kind = "first_generation"


# The former names.
UnpackRing = UnpackRun
FirstGenerationRing = FirstGenerationRun


class _PackContext(_Context):
    _kind = "pack"


class _OneShotFirstGeneration(_Context):
    _kind = "first_generation"


class _ThreadState(threading.local):
    """What the calls of one thread reuse: contexts made at their first use, and the results'
    room."""

    def __init__(self) -> None:
        self.pack: Optional[_PackContext] = None
        self.first_generation: Optional[_OneShotFirstGeneration] = None
        self.out = ctypes.create_string_buffer(SCRIPT_LIMIT)
        self.busy = False


_thread = _ThreadState()


def _call(function, context: Optional[int], data: bytes, capacity: int) -> bytes:
    state = _thread
    # A call made while the thread's room is in use (from a signal handler or a finalizer that
    # runs between this call's steps) takes room of its own.
    out = ctypes.create_string_buffer(capacity) if state.busy else state.out
    size = ctypes.c_size_t(0)
    state.busy, busy = True, state.busy
    try:
        status = function(context, data, len(data), out, capacity, ctypes.byref(size))
        if status != OK:
            raise MesError(status)
        return ctypes.string_at(out, size.value)
    finally:
        state.busy = busy


def _check_run(run, kind, function: str) -> None:
    if not isinstance(run, kind):
        raise TypeError(f"{function}() takes a {kind.__name__} as its run, not "
                        f"{type(run).__name__!r}")


def unpack(data: BytesLike, run: Optional[UnpackRun] = None, *, ring: Optional[UnpackRun] = None
           ) -> bytes:
    """The script that the MES bytes `data` unpack to: as the first file of a run, or with `run`
    (an UnpackRun) as the next file of its run. MesError for more than PACKED_LIMIT bytes or a
    stream that asks for more than SCRIPT_LIMIT (a damaged one); the run is then unchanged.
    `ring=` is the former name of `run`."""
    run = ring if run is None else run
    data = _as_bytes(data, PACKED_LIMIT)
    if run is None:
        return _call(_lib.mes_unpack, None, data, SCRIPT_LIMIT)
    _check_run(run, UnpackRun, "unpack")
    with run._lock:
        return _call(_lib.mes_unpack, run._live(), data, SCRIPT_LIMIT)


def pack(data: BytesLike, best: bool = False) -> bytes:
    """The MES bytes of the script `data`: exactly those of the game's second-generation packer,
    or with best=True the smallest stream that ends as the game's do. Either unpacks right as the
    first file of any run. MesError for more than SCRIPT_LIMIT bytes or a result over
    PACKED_LIMIT."""
    data = _as_bytes(data, SCRIPT_LIMIT)
    state = _thread
    if state.pack is None:
        state.pack = _PackContext()
    function = _lib.mes_pack_best if best else _lib.mes_pack
    return _call(function, state.pack._handle, data, PACKED_LIMIT)


def pack_first_generation(data: BytesLike, run: Optional[FirstGenerationRun] = None, *,
                          ring: Optional[FirstGenerationRun] = None) -> bytes:
    """The MES bytes of the script `data` as the first-generation packer writes them: as the first
    file of a run, or with `run` (a FirstGenerationRun) as the next file of its run. MesError for
    more than FIRST_GENERATION_LIMIT bytes on either side; the run is then unchanged. `ring=` is
    the former name of `run`."""
    run = ring if run is None else run
    data = _as_bytes(data, FIRST_GENERATION_LIMIT)
    if run is None:
        state = _thread
        if state.first_generation is None:
            state.first_generation = _OneShotFirstGeneration()
        handle = state.first_generation._handle
        _lib.mes_first_generation_context_reset(handle)
        return _call(_lib.mes_pack_first_generation, handle, data, FIRST_GENERATION_LIMIT)
    _check_run(run, FirstGenerationRun, "pack_first_generation")
    with run._lock:
        return _call(_lib.mes_pack_first_generation, run._live(), data, FIRST_GENERATION_LIMIT)


class StreamInfo(NamedTuple):
    """What a MES file is, told from its tokens (the same after any files before it)."""

    #: The bytes the stream takes: up to its end token, after which nothing counts, else all.
    packed_size: int
    #: The bytes it unpacks to: len(unpack(data)).
    unpacked_size: int
    #: True: a copy reads from before the stream's start, so it unpacks right only after the
    #: files before it, in their order (first-generation files may).
    reads_ring: bool
    #: True: it ends with its end token as a packer stores it; False: the bytes ran out first
    #: (a cut file, which still unpacks, to wrong bytes).
    ends_with_end_token: bool


def info(data: BytesLike) -> StreamInfo:
    """What the MES bytes `data` are, read as unpack() reads them but without unpacking: the
    facts that `mesexpand --list` shows (a StreamInfo). MesError as unpack()."""
    data = _as_bytes(data, PACKED_LIMIT)
    facts = _StreamInfo()
    status = _lib.mes_unpack_info(data, len(data), ctypes.byref(facts))
    if status != OK:
        raise MesError(status)
    return StreamInfo(facts.packed_size, facts.unpacked_size, bool(facts.reads_ring),
                      bool(facts.ends_with_end_token))


def _encoded_name(name: Union[str, bytes]) -> bytes:
    if isinstance(name, str):
        encoded = name.encode("utf-8", "surrogateescape")
    elif isinstance(name, bytes):
        encoded = name
    else:
        raise TypeError(f"a file name is a str or bytes, not {type(name).__name__!r}")
    if b"\0" in encoded:
        raise ValueError("a file name holds no NUL character")
    return encoded


def file_order(names: Iterable[Union[str, bytes]]) -> List[Union[str, bytes]]:
    """The bare names of one folder's files (str, or bytes in UTF-8) in the order in which the
    programs take them: by the part before the last ".", ASCII letters in either case alike, then
    by the extension alike, then by the bytes. A folder's scripts and the MES files made of them
    come in the same order. To pack a folder with pack_first_generation() as mescomp does, or to
    unpack one as mesexpand does, take its files in this order in one run from a fresh context."""
    keyed = [(_encoded_name(name), name) for name in names]
    compare = _lib.mes_compare_names
    keyed.sort(key=functools.cmp_to_key(lambda a, b: compare(a[0], b[0])))
    return [name for _, name in keyed]

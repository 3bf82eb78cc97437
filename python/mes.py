"""The MES coders from Python: unpack MES files, pack scripts as the MES tools do.

    import mes
    script = mes.unpack(open("intro.mes", "rb").read())
    open("intro.mes", "wb").write(mes.pack(script))

unpack(data, ring=None)      the script of a MES file (bytes); with a ring, as the next file of
                             that ring's run
pack(data, best=False)       the MES bytes of a script, exactly as the game's second-generation
                             packer wrote them; best=True: the smallest stream (mescomp2 --best)
pack_first_generation(data, ring=None)
                             the MES bytes of a script as the first-generation packer writes
                             them; with a ring, as the next file of that ring's run

A MES file has no header, so nothing in the bytes tells how a first-generation stream depends on
the files packed before it: such files unpack right as the first file of a run, or in the order in
which they were packed, each run keeping its ring:

    packing = mes.FirstGenerationRing()
    streams = [mes.pack_first_generation(s, packing) for s in scripts]
    unpacking = mes.UnpackRing()
    assert [mes.unpack(m, unpacking) for m in streams] == scripts

Failures raise MesError, whose `status` is the library's error code. Inputs are bytes-like
objects; results are bytes. Calls on different threads run at the same time (each thread packs
with a context of its own); a ring is for one thread at a time.

The module uses only the standard library (ctypes) over the shared library libmes: the file that
the environment variable MES_LIBRARY names, else the library beside this module or two folders up
(where `make install` puts both), else the one that the system's loader finds.
"""

import ctypes
import os
import sys
import threading

__all__ = [
    "FIRST_GENERATION_LIMIT",
    "FirstGenerationRing",
    "MesError",
    "PACKED_LIMIT",
    "SCRIPT_LIMIT",
    "UnpackRing",
    "pack",
    "pack_first_generation",
    "unpack",
    "version",
]

SCRIPT_LIMIT = 105004
PACKED_LIMIT = 100000
FIRST_GENERATION_LIMIT = 65535

# The library's status codes.
OK = 0
ERROR_NULL_POINTER = 1
ERROR_INPUT_TOO_LARGE = 2
ERROR_RESULT_TOO_LARGE = 3
ERROR_DST_TOO_SMALL = 4
ERROR_INTERNAL = 5


def _library_names():
    if sys.platform == "win32":
        return ["mes.dll"]
    if sys.platform == "darwin":
        return ["libmes.1.dylib", "libmes.dylib"]
    return ["libmes.so.1"]


def _load():
    named = os.environ.get("MES_LIBRARY")
    if named:
        try:
            return ctypes.CDLL(named)
        except OSError as error:
            raise ImportError(f"MES_LIBRARY={named} cannot be loaded: {error}") from error
    here = os.path.dirname(os.path.abspath(__file__))
    for folder in (here, os.path.normpath(os.path.join(here, os.pardir, os.pardir))):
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
        "MES_LIBRARY nor beside " + here + " nor by the system's loader")


_lib = _load()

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
_lib.mes_error_message.argtypes = [ctypes.c_int]
_lib.mes_error_message.restype = ctypes.c_char_p
_lib.mes_version_string.argtypes = []
_lib.mes_version_string.restype = ctypes.c_char_p


class MesError(Exception):
    """A call that the library refused; `status` is its error code (ERROR_...)."""

    def __init__(self, status):
        self.status = status
        super().__init__(_lib.mes_error_message(status).decode("ascii"))


def version():
    """The version of the library that is loaded, as "MAJOR.MINOR.PATCH"."""
    return _lib.mes_version_string().decode("ascii")


class _Context:
    """A context of the library, freed with the object (or by close())."""

    _kind = None

    def __init__(self):
        self._handle = getattr(_lib, f"mes_{self._kind}_context_create")()
        if not self._handle:
            raise MemoryError(f"no memory for a {self._kind} context")

    def close(self):
        if self._handle:
            getattr(_lib, f"mes_{self._kind}_context_free")(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _live(self):
        if not self._handle:
            raise ValueError("the context is closed")
        return self._handle


class _Ring(_Context):
    def reset(self):
        """Starts a new run: the ring is zero again, as for the first file of a run."""
        getattr(_lib, f"mes_{self._kind}_context_reset")(self._live())


class UnpackRing(_Ring):
    """The ring of an unpacking run, carried from each unpack() to the next."""

    _kind = "unpack"


class FirstGenerationRing(_Ring):
    """The ring of a first-generation packing run, carried from each pack_first_generation() to
    the next (with the packer's tables: about 1.5 MB)."""

    _kind = "first_generation"


class _PackContext(_Context):
    _kind = "pack"


# Each thread packs with a context of its own (about 7 MB), made at its first pack().
_per_thread = threading.local()


def _pack_context():
    context = getattr(_per_thread, "context", None)
    if context is None:
        context = _per_thread.context = _PackContext()
    return context._handle


def _call(function, context, data, capacity):
    if not isinstance(data, bytes):
        data = memoryview(data).tobytes()  # any bytes-like object; TypeError for anything else
    out = ctypes.create_string_buffer(capacity)
    size = ctypes.c_size_t(0)
    status = function(context, data, len(data), out, capacity, ctypes.byref(size))
    if status != OK:
        raise MesError(status)
    return ctypes.string_at(out, size.value)


def unpack(data, ring=None):
    """The script that the MES bytes `data` unpack to: as the first file of a run, or with `ring`
    (an UnpackRing) as the next file of its run. MesError for more than PACKED_LIMIT bytes or a
    stream that asks for more than SCRIPT_LIMIT (a damaged one); the ring is then unchanged."""
    context = ring._live() if ring is not None else None
    return _call(_lib.mes_unpack, context, data, SCRIPT_LIMIT)


def pack(data, best=False):
    """The MES bytes of the script `data`: exactly those of the game's second-generation packer,
    or with best=True the smallest stream that ends as the game's do. Either unpacks right as the
    first file of any run. MesError for more than SCRIPT_LIMIT bytes or a result over
    PACKED_LIMIT."""
    function = _lib.mes_pack_best if best else _lib.mes_pack
    return _call(function, _pack_context(), data, PACKED_LIMIT)


def pack_first_generation(data, ring=None):
    """The MES bytes of the script `data` as the first-generation packer writes them: as the first
    file of a run, or with `ring` (a FirstGenerationRing) as the next file of its run. MesError for
    more than FIRST_GENERATION_LIMIT bytes on either side; the ring is then unchanged."""
    if ring is not None:
        return _call(_lib.mes_pack_first_generation, ring._live(), data, FIRST_GENERATION_LIMIT)
    with FirstGenerationRing() as fresh:
        return _call(_lib.mes_pack_first_generation, fresh._handle, data, FIRST_GENERATION_LIMIT)

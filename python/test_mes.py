"""Tests of the Python package over the built library: python3 -m unittest (MES_LIBRARY names the
library when it is not inside or beside the package; MES_BIN_DIR the folder of the built programs,
for the cases that compare with them)."""

import concurrent.futures
import os
import pickle
import pydoc
import random
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

import mes


def text(size, seed):
    """Script-like text: lines built from a small vocabulary, so that repeats are near and far."""
    words = [b"the", b"ring", b"carries", b"over", b"MES", b"script", b"line", b"Quilmora", b"go"]
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 9))) + b"\r\n"
    return bytes(out[:size])


class Unpack(unittest.TestCase):
    def test_streams(self):
        cases = [
            ("b0 d8 ac 60 01 40 00", b"abcabcabc"),  # a match that copies what it produces
            ("b0 d8 ac 76 1b 15 8e c3 62 b1 80 00", b"abcabcabc"),  # literals alone
            ("b0 80 05 00 00", b"a" * 7),
            ("b0 80 05", b"a" * 7),  # the length code runs past the end and reads as zeros
            ("b0 d8", b"a"),  # a token that begins in the last byte is not read
            ("b0 80 00 ff ff ff", b"a"),  # nothing after the end token counts
            ("", b""),
            ("ff", b""),
        ]
        for stream, script in cases:
            with self.subTest(stream=stream):
                self.assertEqual(mes.unpack(bytes.fromhex(stream)), script)

    def test_a_ring_carries_what_the_files_before_left(self):
        reads_the_ring = bytes.fromhex("a1 00 08 00 00")  # B, then 2 bytes from ring position 2
        ring = mes.UnpackRun()
        self.assertEqual(mes.unpack(mes.pack(b"AAA"), ring), b"AAA")
        self.assertEqual(mes.unpack(reads_the_ring, ring), b"BAA")
        self.assertEqual(mes.unpack(reads_the_ring), b"B\0\0")
        ring.reset()
        self.assertEqual(mes.unpack(reads_the_ring, ring=ring), b"B\0\0")
        ring.close()
        with self.assertRaises(ValueError):
            mes.unpack(reads_the_ring, ring)

    def test_refused_streams_leave_the_ring_alone(self):
        # A literal and matches of 17 bytes: 8 bytes for each stream byte, past SCRIPT_LIMIT.
        bits = "1" + format(ord("z"), "08b") + "0" + format(1, "012b") + "1111"
        bits += ("0" + format(1, "012b") + "1111") * 7200 + "0" * 17
        bits += "0" * (-len(bits) % 8)
        too_long = int(bits, 2).to_bytes(len(bits) // 8, "big")
        with mes.UnpackRun() as ring:
            mes.unpack(mes.pack(b"AAA"), ring)
            for stream, status in [(too_long, mes.ERROR_RESULT_TOO_LARGE),
                                   (bytes(mes.PACKED_LIMIT + 1), mes.ERROR_INPUT_TOO_LARGE)]:
                with self.assertRaises(mes.MesError) as caught:
                    mes.unpack(stream, ring)
                self.assertEqual(caught.exception.status, status)
                self.assertEqual(str(caught.exception),
                                 {mes.ERROR_RESULT_TOO_LARGE:
                                  "the result would be larger than the coder gives",
                                  mes.ERROR_INPUT_TOO_LARGE:
                                  "the input is larger than the coder takes"}[status])
            self.assertEqual(mes.unpack(bytes.fromhex("a1 00 08 00 00"), ring), b"BAA")
        self.assertEqual(len(mes.unpack(b"\xff" * mes.PACKED_LIMIT)),
                         (mes.PACKED_LIMIT - 1) * 8 // 9)


class Pack(unittest.TestCase):
    def test_exact_and_best_streams(self):
        self.assertEqual(mes.pack(b"abcabcabc"), bytes.fromhex("b0 d8 ac 76 1b 15 8e c3 62 b1 80 00"))
        self.assertEqual(mes.pack(b"abcabcabc", best=True), bytes.fromhex("b0 d8 ac 60 01 40 00"))
        self.assertEqual(mes.pack(b""), b"\0\0")
        self.assertEqual(mes.pack(b"", best=True), b"\0\0")

    def test_round_trips(self):
        for size in (1, 4095, 4096, 4097, 30000, mes.SCRIPT_LIMIT):
            script = text(size, size)
            with self.subTest(size=size):
                exact = mes.pack(script)
                best = mes.pack(script, best=True)
                self.assertEqual(mes.unpack(exact), script)
                self.assertEqual(mes.unpack(best), script)
                self.assertLessEqual(len(best), len(exact))
                self.assertEqual(mes.pack(script), exact, "the same script, the same bytes")

    def test_bytes_like_inputs(self):
        script = text(5000, 1)
        packed = mes.pack(script)
        for data in (bytearray(script), memoryview(script), memoryview(b"x" + script)[1:]):
            self.assertEqual(mes.pack(data), packed)
            self.assertEqual(mes.unpack(memoryview(packed)), script)
        for wrong in ("a string", 17, None):
            with self.assertRaises(TypeError):
                mes.pack(wrong)

    def test_limits(self):
        noise = random.Random(3).randbytes(mes.SCRIPT_LIMIT)
        for data, status in [(bytes(mes.SCRIPT_LIMIT + 1), mes.ERROR_INPUT_TOO_LARGE),
                             (noise, mes.ERROR_RESULT_TOO_LARGE)]:
            for best in (False, True):
                with self.subTest(size=len(data), best=best):
                    with self.assertRaises(mes.MesError) as caught:
                        mes.pack(data, best=best)
                    self.assertEqual(caught.exception.status, status)

    def test_threads_pack_at_the_same_time(self):
        scripts = [text(20000 + 1000 * i, i) for i in range(8)]
        expected = [(mes.pack(s), mes.pack(s, best=True)) for s in scripts]
        results = [None] * len(scripts)

        def work(i):
            for _ in range(3):
                results[i] = (mes.pack(scripts[i]), mes.pack(scripts[i], best=True))

        threads = [threading.Thread(target=work, args=(i,)) for i in range(len(scripts))]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(results, expected)


class FirstGeneration(unittest.TestCase):
    def test_a_run_unpacks_in_the_same_order(self):
        scripts = [text(3000, 1), text(100, 2), b"", text(9000, 3), text(40, 1)]
        packing = mes.FirstGenerationRun()
        streams = [mes.pack_first_generation(s, packing) for s in scripts]
        unpacking = mes.UnpackRun()
        self.assertEqual([mes.unpack(m, unpacking) for m in streams], scripts)
        # The short ones copy what the first file left: alone they unpack to something else.
        self.assertNotEqual(mes.unpack(streams[1]), scripts[1])
        self.assertNotEqual(mes.pack_first_generation(scripts[1]), streams[1])
        packing.reset()
        self.assertEqual(mes.pack_first_generation(scripts[0], packing), streams[0])
        self.assertEqual(mes.pack_first_generation(scripts[0]), streams[0])

    def test_refused_files_leave_the_ring_alone(self):
        scripts = [text(5000, 4), text(300, 5)]
        expected = []
        with mes.FirstGenerationRun() as ring:
            for s in scripts:
                expected.append(mes.pack_first_generation(s, ring))
        noise = random.Random(6).randbytes(mes.FIRST_GENERATION_LIMIT)
        with mes.FirstGenerationRun() as ring:
            got = [mes.pack_first_generation(scripts[0], ring)]
            for data, status in [(noise, mes.ERROR_RESULT_TOO_LARGE),
                                 (bytes(mes.FIRST_GENERATION_LIMIT + 1),
                                  mes.ERROR_INPUT_TOO_LARGE)]:
                with self.assertRaises(mes.MesError) as caught:
                    mes.pack_first_generation(data, ring)
                self.assertEqual(caught.exception.status, status)
            got.append(mes.pack_first_generation(scripts[1], ring))
        self.assertEqual(got, expected)


class Module(unittest.TestCase):
    def test_version(self):
        self.assertRegex(mes.version(), r"^\d+\.\d+\.\d+$")

    def test_the_former_names_of_the_runs_are_the_same_classes(self):
        self.assertIs(mes.UnpackRing, mes.UnpackRun)
        self.assertIs(mes.FirstGenerationRing, mes.FirstGenerationRun)
        with mes.FirstGenerationRing() as packing, mes.UnpackRing() as unpacking:
            stream = mes.pack_first_generation(b"abc" * 9, ring=packing)
            self.assertEqual(mes.unpack(stream, ring=unpacking), b"abc" * 9)

    def test_help_shows_every_function_with_its_words(self):
        page = pydoc.render_doc(mes, renderer=pydoc.plaintext)
        for name in mes.__all__:
            self.assertIn(name, page)
        for function in (mes.unpack, mes.pack, mes.pack_first_generation, mes.info,
                         mes.file_order, mes.version):
            self.assertTrue(function.__doc__, function.__name__)
        package = os.path.dirname(os.path.abspath(mes.__file__))
        self.assertTrue(os.path.exists(os.path.join(package, "py.typed")))

    def test_a_library_that_cannot_be_loaded(self):
        folder = os.path.dirname(os.path.dirname(os.path.abspath(mes.__file__)))
        result = subprocess.run(
            [sys.executable, "-c", "import mes"], cwd=folder, capture_output=True, text=True,
            env=dict(os.environ, MES_LIBRARY=os.path.join(folder, "no-such-library.so")))
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(re.search(r"ImportError: MES_LIBRARY=.*no-such-library\.so cannot be loaded",
                                  result.stderr), result.stderr)


def child(code):
    """Runs `code` in a child interpreter that imports mes as this one does: a crash there fails
    the case instead of ending the suite."""
    folder = os.path.dirname(os.path.dirname(os.path.abspath(mes.__file__)))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], cwd=folder,
                          capture_output=True, text=True, timeout=120,
                          env=dict(os.environ, PYTHONPATH=folder, PYTHONFAULTHANDLER="1"))


class NoCallCrashes(unittest.TestCase):
    def test_wrong_runs_and_wrong_data_raise_and_touch_nothing(self):
        result = child("""
            import mes
            unpacking, packing = mes.UnpackRun(), mes.FirstGenerationRun()
            raised = []
            def expect(error, call):
                try:
                    call()
                except error:
                    raised.append(call)
                else:
                    raise SystemExit("no %s from %r" % (error.__name__, call))
            # A run of the other kind, or no run at all.
            for data in (b"abcabc" * 10, b"abcabc", b""):
                expect(TypeError, lambda: mes.pack_first_generation(data, unpacking))
                expect(TypeError, lambda: mes.unpack(mes.pack(data), packing))
                expect(TypeError, lambda: mes.unpack(mes.pack(data), ring=packing))
                for other in (object(), 3, "run", mes, b"ring"):
                    expect(TypeError, lambda: mes.pack_first_generation(data, other))
                    expect(TypeError, lambda: mes.unpack(data, other))
            # Data of every wrong kind, for every call.
            calls = [mes.pack, lambda d: mes.pack(d, best=True), mes.unpack, mes.info,
                     mes.pack_first_generation, lambda d: mes.unpack(d, unpacking),
                     lambda d: mes.pack_first_generation(d, packing)]
            for call in calls:
                for wrong in (None, "text", 12, 1.5, object(), [1, 2], {b"a": 1}):
                    expect(TypeError, lambda: call(wrong))
                for huge in (bytes(10**7), bytearray(10**7), memoryview(bytes(2**20))):
                    expect(mes.MesError, lambda: call(huge))
                for odd in (memoryview(b"abcdef")[::2], bytearray(b"\\x00\\x00"),
                            memoryview(bytes(range(256))).cast("I"), b"\\xff" * 9):
                    call(odd)
            # Names: not strings, or with a NUL.
            for names in ([None], [1], ["a\\0b"], None, 5):
                expect((TypeError, ValueError), lambda: mes.file_order(names))
            # A closed run.
            unpacking.close(); packing.close(); unpacking.close()
            expect(ValueError, lambda: mes.unpack(b"", unpacking))
            expect(ValueError, lambda: mes.pack_first_generation(b"", packing))
            expect(ValueError, lambda: packing.reset())
            expect(TypeError, lambda: mes.MesError("not a status"))
            print("ok", len(raised))
        """)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertTrue(result.stdout.startswith("ok "), result.stdout)

    def test_one_run_used_by_many_threads_at_once_takes_one_call_at_a_time(self):
        result = child("""
            import threading, mes
            script = bytes(range(256)) * 100
            stream = mes.pack(script)
            unpacking, packing = mes.UnpackRun(), mes.FirstGenerationRun()
            failures = []
            def work():
                for _ in range(40):
                    if mes.unpack(stream, unpacking) != script:
                        failures.append("unpack")
                    mes.pack_first_generation(script[:5000], packing)
            threads = [threading.Thread(target=work) for _ in range(8)]
            for t in threads: t.start()
            for t in threads: t.join()
            closer = threading.Thread(target=packing.close)
            closer.start(); closer.join()
            print("ok" if not failures else failures)
        """)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        self.assertEqual(result.stdout.strip(), "ok")


def refuse(size):
    return mes.pack(bytes(size))


class Errors(unittest.TestCase):
    def test_errors_survive_pickling_with_their_status_and_message(self):
        for status in (mes.ERROR_NULL_POINTER, mes.ERROR_INPUT_TOO_LARGE, mes.ERROR_INTERNAL, 99):
            error = mes.MesError(status)
            copy = pickle.loads(pickle.dumps(error))
            self.assertIs(type(copy), mes.MesError)
            self.assertEqual((copy.status, copy.message, str(copy)),
                             (error.status, error.message, str(error)))
        self.assertEqual(str(mes.MesError(99)), "unknown status")

    def test_a_refusal_in_a_worker_process_reaches_the_caller_as_itself(self):
        with concurrent.futures.ProcessPoolExecutor(max_workers=1) as pool:
            with self.assertRaises(mes.MesError) as caught:
                pool.submit(refuse, mes.SCRIPT_LIMIT + 1).result()
            self.assertEqual(caught.exception.status, mes.ERROR_INPUT_TOO_LARGE)
            self.assertEqual(pool.submit(refuse, 3).result(), mes.pack(bytes(3)))


class OneShotCalls(unittest.TestCase):
    def test_each_thread_keeps_its_contexts_and_gets_the_same_bytes(self):
        scripts = [text(3000 + 500 * i, i) for i in range(6)]
        expected = [mes.pack_first_generation(s) for s in scripts]
        # Each one-shot call starts from a zero ring, whatever came before on the thread.
        self.assertEqual([mes.pack_first_generation(s) for s in scripts], expected)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            got = list(pool.map(mes.pack_first_generation, scripts * 3))
        self.assertEqual(got, expected * 3)


def programs():
    folder = os.environ.get("MES_BIN_DIR")
    if not folder or not os.path.exists(os.path.join(folder, "mesexpand")):
        raise unittest.SkipTest("MES_BIN_DIR names no folder with the built programs")
    return folder


def listing(bin_dir, folder):
    """The lines of `mesexpand --list` in `folder`: (name, packed, unpacked, source)."""
    out = subprocess.run([os.path.join(bin_dir, "mesexpand"), "--list"], cwd=folder,
                         capture_output=True, check=True).stdout.decode("utf-8")
    lines = []
    for line in out.splitlines()[2:-1]:
        packed, unpacked, _, source, name = line.split(None, 4)
        lines.append((name, int(packed), int(unpacked), source))
    return lines


class AsThePrograms(unittest.TestCase):
    # Case, dots, UTF-8, equal stems, digits and signs around the letters.
    NAMES = ["b.scr", "A.SCR", "a.r.scr", "a_b.scr", "C.scr", "a.scr", "a.b.c.scr", "a-b.scr",
             "Zeta.scr", "\u00e9t\u00e9.scr", "\u00c9T\u00c9.scr", "\u8868\u7d19.scr",
             "1.scr", "10.scr", "9.scr", "_.scr", "a b.scr", "ab.scr", "a..scr"]

    def test_file_order_is_the_order_of_the_programs(self):
        bin_dir = programs()
        with tempfile.TemporaryDirectory() as folder:
            for name in self.NAMES:
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(name.encode("utf-8") * 3)
            run = subprocess.run([os.path.join(bin_dir, "mescomp")], cwd=folder,
                                 capture_output=True, check=True).stdout.decode("utf-8")
            taken = [line[len("Processing "):] for line in run.splitlines()
                     if line.startswith("Processing ")]
            order = mes.file_order(self.NAMES)
            self.assertEqual([name.rsplit(".", 1)[0] + ".mes" for name in order], taken)
            # The MES files, unpacked: the same order, each read after the files before it.
            for name in os.listdir(folder):
                if not name.endswith(".mes"):
                    os.unlink(os.path.join(folder, name))
            names = [line[0] for line in listing(bin_dir, folder)]
            self.assertEqual(mes.file_order(os.listdir(folder)), names)
            self.assertEqual(mes.file_order([n.encode("utf-8") for n in names]),
                             [n.encode("utf-8") for n in names])

    def test_info_tells_what_mesexpand_lists(self):
        bin_dir = programs()
        with tempfile.TemporaryDirectory() as folder:
            scripts = {f"f{i:02}.scr": text(size, i) for i, size in
                       enumerate([0, 1, 40, 700, 4095, 4096, 9000, 30000, 65535, 300, 64, 2000])}
            for name, script in scripts.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(script)
            subprocess.run([os.path.join(bin_dir, "mescomp")], cwd=folder, capture_output=True,
                           check=True)
            packed = {}
            for name in sorted(scripts):
                with open(os.path.join(folder, name[:-4] + ".mes"), "rb") as f:
                    packed[name[:-4] + ".mes"] = f.read()
            # Second-generation files, cut files, files with bytes after their end token.
            for i, stream in enumerate(list(packed.values())[3:8]):
                packed[f"g{i}.mes"] = mes.pack(stream * 2)
                packed[f"h{i}.mes"] = stream[:len(stream) // 2]
                packed[f"k{i}.mes"] = stream + b"\x00\xff\x17"
            for name, stream in packed.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(stream)
            rows = listing(bin_dir, folder)
        self.assertEqual(sorted(name for name, *_ in rows), sorted(packed))
        reading = 0
        for name, size, unpacked, source in rows:
            facts = mes.info(packed[name])
            with self.subTest(name=name):
                self.assertEqual(size, len(packed[name]))
                self.assertEqual(facts.unpacked_size, unpacked)
                self.assertEqual(facts.reads_ring, source == "ring")
                self.assertEqual(facts.ends_with_end_token, name[0] != "h")
                self.assertEqual(facts.packed_size,
                                 len(packed[name]) - (3 if name[0] == "k" else 0))
                reading += facts.reads_ring
        self.assertGreater(reading, 3)


class Info(unittest.TestCase):
    def test_streams(self):
        cases = [
            ("", (0, 0, False, False)),
            ("00 00", (2, 0, False, True)),
            ("b0 80 00 ff ff", (3, 1, False, True)),  # nothing after the end token counts
            ("b0 80", (2, 1, False, False)),  # cut before its end token
            ("a1 00 08 00 00", (5, 3, True, True)),  # B, then 2 bytes from the ring
        ]
        for stream, facts in cases:
            with self.subTest(stream=stream):
                self.assertEqual(tuple(mes.info(bytes.fromhex(stream))), facts)
                self.assertEqual(mes.info(bytes.fromhex(stream)).unpacked_size,
                                 len(mes.unpack(bytes.fromhex(stream))))
        with self.assertRaises(mes.MesError) as caught:
            mes.info(bytes(mes.PACKED_LIMIT + 1))
        self.assertEqual(caught.exception.status, mes.ERROR_INPUT_TOO_LARGE)


class Package(unittest.TestCase):
    """`pip install` of python/ into a fresh virtual environment, then `import mes` from another
    folder with no variable set."""

    @staticmethod
    def interpreter():
        # One that can build the package without an index: setuptools and wheel at hand.
        for candidate in (sys.executable, shutil.which("python3"), "/usr/bin/python3"):
            if candidate and subprocess.run(
                    [candidate, "-c", "import setuptools, wheel, venv, ensurepip"],
                    capture_output=True).returncode == 0:
                return candidate
        raise unittest.SkipTest("no Python here has setuptools, wheel and venv")

    def test_pip_installs_a_package_that_imports_from_anywhere(self):
        python = self.interpreter()
        source = os.path.dirname(os.path.dirname(os.path.abspath(mes.__file__)))
        tree = os.path.dirname(source)
        if not os.path.exists(os.path.join(tree, "CMakeLists.txt")) or shutil.which("cmake") is None:
            raise unittest.SkipTest("no source tree or no CMake for the library's build")
        with tempfile.TemporaryDirectory() as scratch:
            # A copy of python/, so that the build leaves nothing in the source tree.
            copy = os.path.join(scratch, "python")
            shutil.copytree(source, copy, ignore=shutil.ignore_patterns(
                "build", "*.egg-info", "__pycache__"))
            venv = os.path.join(scratch, "venv")
            subprocess.run([python, "-m", "venv", "--system-site-packages", venv], check=True)
            bindir = os.path.join(venv, "Scripts" if os.name == "nt" else "bin")
            env = {k: v for k, v in os.environ.items()
                   if k not in ("MES_LIBRARY", "PYTHONPATH", "PYTHONHOME")}
            env.update(MES_SOURCE_DIR=tree, CMAKE_BUILD_PARALLEL_LEVEL="4",
                       PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
            install = subprocess.run(
                [os.path.join(bindir, "python"), "-m", "pip", "install", "--no-build-isolation",
                 "--no-index", copy], cwd=scratch, env=env, capture_output=True, text=True)
            self.assertEqual(install.returncode, 0, install.stdout[-3000:] + install.stderr[-3000:])
            elsewhere = os.path.join(scratch, "elsewhere")
            os.mkdir(elsewhere)
            shutil.copy(os.path.abspath(__file__), elsewhere)
            check = subprocess.run(
                [os.path.join(bindir, "python"), "-c",
                 "import mes, os, sys; folder = os.path.dirname(mes.__file__); "
                 "sys.exit(0 if folder.startswith(sys.prefix) and "
                 "os.path.exists(os.path.join(folder, 'py.typed')) and "
                 "mes.unpack(mes.pack(b'abcabc')) == b'abcabc' else 1)"],
                cwd=elsewhere, env=env, capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stderr)
            tests = subprocess.run([os.path.join(bindir, "python"), "-m", "unittest", "-q",
                                    "test_mes"], cwd=elsewhere, env=env, capture_output=True,
                                   text=True)
            self.assertEqual(tests.returncode, 0, tests.stderr[-3000:])


if __name__ == "__main__":
    unittest.main()

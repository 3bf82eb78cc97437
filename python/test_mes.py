"""Tests of the Python module over the built library: python3 -m unittest (MES_LIBRARY names the
library when it is not installed beside the module)."""

import os
import random
import re
import subprocess
import sys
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
        ring = mes.UnpackRing()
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
        with mes.UnpackRing() as ring:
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
        packing = mes.FirstGenerationRing()
        streams = [mes.pack_first_generation(s, packing) for s in scripts]
        unpacking = mes.UnpackRing()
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
        with mes.FirstGenerationRing() as ring:
            for s in scripts:
                expected.append(mes.pack_first_generation(s, ring))
        noise = random.Random(6).randbytes(mes.FIRST_GENERATION_LIMIT)
        with mes.FirstGenerationRing() as ring:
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

    def test_a_library_that_cannot_be_loaded(self):
        folder = os.path.dirname(os.path.abspath(mes.__file__))
        result = subprocess.run(
            [sys.executable, "-c", "import mes"], cwd=folder, capture_output=True, text=True,
            env=dict(os.environ, MES_LIBRARY=os.path.join(folder, "no-such-library.so")))
        self.assertNotEqual(result.returncode, 0)
        self.assertTrue(re.search(r"ImportError: MES_LIBRARY=.*no-such-library\.so cannot be loaded",
                                  result.stderr), result.stderr)


if __name__ == "__main__":
    unittest.main()

// The C# binding's test: the worked examples, a corpus that the programs packed (the same bytes
// from Mes.Pack, Mes.PackBest and a FirstGenerationRun over Mes.FileOrder, and back), the errors as
// exceptions, and calls from several threads. Run by tests/csharp_check.sh:
//
//   mono MesTest.exe CORPUS
//
// CORPUS holds the folders second/, best/ and first/, each with scripts (*.scr), the MES files
// that mescomp2, mescomp2 --best and mescomp made of them, and order.txt, the order in which the
// program took them. Prints "N passed, N failed"; exit code 1 on a failure.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;

static class MesTest
{
    static int passed, failed;

    static void Check(bool ok, string what)
    {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            Console.WriteLine("FAILED: " + what);
        }
    }

    static void Same(byte[] got, byte[] expected, string what)
    {
        Check(got.SequenceEqual(expected), what + ": " + Hex(got) + " is not " + Hex(expected));
    }

    static string Hex(byte[] bytes)
    {
        return bytes.Length > 24 ? bytes.Length + " bytes"
                                 : BitConverter.ToString(bytes).Replace("-", " ").ToLowerInvariant();
    }

    static byte[] Bytes(string hex)
    {
        return hex.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries)
            .Select(h => Convert.ToByte(h, 16)).ToArray();
    }

    static void Throws<T>(Action call, string what, Func<T, bool> ok = null) where T : Exception
    {
        try {
            call();
            Check(false, what + ": nothing thrown");
        } catch (T e) {
            Check(ok == null || ok(e), what + ": " + e.Message);
        } catch (Exception e) {
            Check(false, what + ": " + e.GetType().Name + " " + e.Message);
        }
    }

    static void WorkedExamples()
    {
        var abc = Encoding.ASCII.GetBytes("abcabcabc");
        Same(Mes.Pack(abc), Bytes("b0 d8 ac 76 1b 15 8e c3 62 b1 80 00"), "Pack abcabcabc");
        Same(Mes.PackBest(abc), Bytes("b0 d8 ac 60 01 40 00"), "PackBest abcabcabc");
        Same(Mes.Pack(new byte[0]), Bytes("00 00"), "Pack of nothing");
        Same(Mes.Unpack(Bytes("b0 80 05 00 00")), Encoding.ASCII.GetBytes("aaaaaaa"), "Unpack");
        Same(Mes.Unpack(new ReadOnlySpan<byte>(Bytes("ff b0 d8 ac 60 01 40 00"), 1, 7)), abc,
             "Unpack of a span");
        Same(Mes.Unpack(ReadOnlySpan<byte>.Empty), new byte[0], "Unpack of an empty span");
        var info = Mes.Info(Bytes("a1 00 08 00 00"));
        Check(info.PackedSize == 5 && info.UnpackedSize == 3 && info.ReadsRing &&
              info.EndsWithEndToken, "Info of a stream that reads the ring");
        info = Mes.Info(Bytes("b0 80 00 ff"));
        Check(info.PackedSize == 3 && info.UnpackedSize == 1 && !info.ReadsRing &&
              info.EndsWithEndToken, "Info: the bytes after the end token are not the stream's");
        Check(!Mes.Info(Bytes("b0 80")).EndsWithEndToken, "Info of a cut stream");
        Check(Mes.Version.Split('.').Length == 3, "Version " + Mes.Version);
        Check(Mes.ErrorMessage(99) == "unknown status", "ErrorMessage of no status");
        var order = Mes.FileOrder(new[] { "b.scr", "a.r.scr", "A.SCR", "a.scr", "\u00e9.scr", "C" });
        Check(string.Join(" ", order) == "A.SCR a.scr a.r.scr b.scr C \u00e9.scr",
              "FileOrder: " + string.Join(" ", order));
    }

    static void Errors()
    {
        Throws<MesException>(() => Mes.Pack(new byte[Mes.ScriptLimit + 1]), "Pack too large",
                             e => e.Status == Mes.Status.InputTooLarge &&
                                  e.Message == "the input is larger than the coder takes");
        Throws<MesException>(() => Mes.Unpack(new byte[Mes.PackedLimit + 1]), "Unpack too large",
                             e => e.Status == Mes.Status.InputTooLarge);
        var noise = new byte[Mes.ScriptLimit];
        new Random(3).NextBytes(noise);
        Throws<MesException>(() => Mes.PackBest(noise), "PackBest over the packed limit",
                             e => e.Status == Mes.Status.ResultTooLarge);
        Throws<MesException>(() => Mes.Info(new byte[Mes.PackedLimit + 1]), "Info too large",
                             e => e.Status == Mes.Status.InputTooLarge);
        Throws<ArgumentNullException>(() => Mes.Pack((byte[])null), "Pack(null)");
        Throws<ArgumentNullException>(() => Mes.Unpack((byte[])null), "Unpack(null)");
        Throws<ArgumentNullException>(() => Mes.FileOrder(new string[] { "a", null }),
                                      "FileOrder with a null name");
        Throws<ArgumentException>(() => Mes.FileOrder(new[] { "a\0b" }), "FileOrder with a NUL");
        using (var run = new Mes.FirstGenerationRun()) {
            var first = run.Pack(Encoding.ASCII.GetBytes("the ring carries over"));
            Throws<MesException>(() => run.Pack(new byte[Mes.FirstGenerationLimit + 1]),
                                 "a first-generation file too large",
                                 e => e.Status == Mes.Status.InputTooLarge);
            run.Reset();
            Same(run.Pack(Encoding.ASCII.GetBytes("the ring carries over")), first,
                 "a reset run packs as a new one");
        }
        var disposed = new Mes.UnpackRun();
        disposed.Dispose();
        Throws<ObjectDisposedException>(() => disposed.Unpack(Bytes("00 00")), "a disposed run");
    }

    static List<string> Names(string folder, string extension)
    {
        return Directory.GetFiles(folder, "*" + extension).Select(Path.GetFileName).ToList();
    }

    static byte[] Read(string folder, string name)
    {
        return File.ReadAllBytes(Path.Combine(folder, name));
    }

    static string Mes_(string script)
    {
        return Path.GetFileNameWithoutExtension(script) + ".mes";
    }

    static void Corpus(string corpus)
    {
        foreach (var kind in new[] { "second", "best", "first" }) {
            var folder = Path.Combine(corpus, kind);
            var scripts = Mes.FileOrder(Names(folder, ".scr"));
            var taken = File.ReadAllLines(Path.Combine(folder, "order.txt"));
            Check(scripts.Select(Mes_).SequenceEqual(taken), kind + ": FileOrder is the program's");
            Check(Mes.FileOrder(Names(folder, ".mes")).SequenceEqual(taken),
                  kind + ": the MES files come in the same order");
            var packing = new Mes.FirstGenerationRun();
            var unpacking = new Mes.UnpackRun();
            int reading = 0;
            foreach (var name in scripts) {
                var script = Read(folder, name);
                var mes = Read(folder, Mes_(name));
                var packed = kind == "second" ? Mes.Pack(script)
                           : kind == "best" ? Mes.PackBest(script) : packing.Pack(script);
                Same(packed, mes, kind + "/" + name + " packs as the program packed it");
                Same(unpacking.Unpack(mes), script, kind + "/" + name + " unpacks in the run");
                var info = Mes.Info(mes);
                Check(info.PackedSize == mes.Length && info.UnpackedSize == script.Length &&
                      info.EndsWithEndToken, kind + "/" + name + ": Info");
                if (info.ReadsRing) ++reading; else Same(Mes.Unpack(mes), script, name + " alone");
            }
            Check(kind == "first" ? reading > 0 : reading == 0,
                  kind + ": " + reading + " files read the ring");
            packing.Dispose();
            unpacking.Dispose();
        }
    }

    static void Threads()
    {
        var scripts = Enumerable.Range(0, 8).Select(i => Encoding.ASCII.GetBytes(
            string.Concat(Enumerable.Range(0, 2000 + 300 * i).Select(k => (k * i % 97) + " ")))).ToArray();
        var expected = scripts.Select(Mes.Pack).ToArray();
        var got = new byte[scripts.Length][];
        var threads = Enumerable.Range(0, scripts.Length).Select(i => new Thread(() => {
            for (int k = 0; k < 5; ++k) got[i] = Mes.Unpack(Mes.Pack(scripts[i]));
        })).ToList();
        threads.ForEach(t => t.Start());
        threads.ForEach(t => t.Join());
        for (int i = 0; i < scripts.Length; ++i)
            Same(got[i], scripts[i], "thread " + i);
        // One run from several threads: the calls take their turns.
        var stream = expected[3];
        using (var run = new Mes.UnpackRun()) {
            int wrong = 0;
            var sharing = Enumerable.Range(0, 4).Select(_ => new Thread(() => {
                for (int k = 0; k < 50; ++k)
                    if (!run.Unpack(stream).SequenceEqual(scripts[3])) Interlocked.Increment(ref wrong);
            })).ToList();
            sharing.ForEach(t => t.Start());
            sharing.ForEach(t => t.Join());
            Check(wrong == 0, "one run shared by threads");
        }
    }

    static int Main(string[] args)
    {
        WorkedExamples();
        Errors();
        Threads();
        if (args.Length > 0) Corpus(args[0]);
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}

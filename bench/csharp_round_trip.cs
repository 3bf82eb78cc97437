// Round trips through the C# binding against Mono's DeflateStream on the same files: Mes.Pack
// then Mes.Unpack, Mes.PackBest then Mes.Unpack, and DeflateStream (CompressionLevel.Optimal)
// then its decompression. Prints MB/s of script bytes per round trip, the best of REPEATS runs.
// A benchmark, not a test.
//
//   mcs -out:round_trip.exe csharp/Mes.cs bench/csharp_round_trip.cs
//   LD_LIBRARY_PATH=build/lib mono round_trip.exe [REPEATS] FILE...
using System;
using System.Diagnostics;
using System.IO;
using System.IO.Compression;
using System.Linq;

static class RoundTrip
{
    static byte[] Deflate(byte[] script)
    {
        var packed = new MemoryStream();
        using (var deflate = new DeflateStream(packed, CompressionLevel.Optimal, true))
            deflate.Write(script, 0, script.Length);
        return packed.ToArray();
    }

    static byte[] Inflate(byte[] packed)
    {
        var script = new MemoryStream();
        using (var inflate = new DeflateStream(new MemoryStream(packed), CompressionMode.Decompress))
            inflate.CopyTo(script);
        return script.ToArray();
    }

    static int Main(string[] args)
    {
        int repeats = 5;
        if (args.Length > 0 && args[0].All(char.IsDigit)) {
            repeats = int.Parse(args[0]);
            args = args.Skip(1).ToArray();
        }
        var scripts = args.Select(File.ReadAllBytes).ToArray();
        long total = scripts.Sum(s => (long)s.Length);
        if (total == 0) {
            Console.Error.WriteLine("usage: round_trip.exe [REPEATS] FILE...");
            return 2;
        }
        var names = new[] { "Mes.Pack + Mes.Unpack", "Mes.PackBest + Mes.Unpack",
                            "DeflateStream (Optimal), both ways" };
        var packers = new Func<byte[], byte[]>[] { Mes.Pack, Mes.PackBest, Deflate };
        var unpackers = new Func<byte[], byte[]>[] { Mes.Unpack, Mes.Unpack, Inflate };
        Console.WriteLine(scripts.Length + " files, " + total + " bytes, best of " + repeats);
        for (int w = 0; w < names.Length; ++w) {
            string name = names[w];
            Func<byte[], byte[]> pack = packers[w], unpack = unpackers[w];
            long packedSize = scripts.Sum(s => (long)pack(s).Length);
            if (!scripts.All(s => unpack(pack(s)).SequenceEqual(s))) {
                Console.Error.WriteLine(name + ": a round trip differs");
                return 1;
            }
            double best = double.MaxValue;
            for (int r = 0; r < repeats; ++r) {
                var clock = Stopwatch.StartNew();
                foreach (var s in scripts) unpack(pack(s));
                best = Math.Min(best, clock.Elapsed.TotalSeconds);
            }
            Console.WriteLine(string.Format("  {0,-36} {1,8:F1} MB/s  packed {2} bytes", name,
                                            total / best / 1e6, packedSize));
        }
        return 0;
    }
}

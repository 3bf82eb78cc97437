// Mes.cs: the MES coders from C#, one file over the shared library libmes (mes.dll on Windows,
// libmes.so.1 elsewhere) by P/Invoke. Add the file to a project (it needs no unsafe code) and put
// the library beside the program or where the system's loader finds it.
//
//   byte[] script = Mes.Unpack(File.ReadAllBytes("intro.mes"));
//   File.WriteAllBytes("intro.mes", Mes.Pack(script));
//
// Mes.Pack            the MES bytes of a script, exactly as the game's second-generation packer
//                     wrote them (mescomp2); Mes.PackBest the smallest stream (mescomp2 --best)
// Mes.Unpack          the script of a MES file, as the first file of a run
// Mes.Info            what a MES file is, without unpacking it (what mesexpand --list shows)
// Mes.FileOrder       the names of one folder's files in the order in which the programs take
//                     them
// Mes.FirstGenerationRun, Mes.UnpackRun
//                     a run of first-generation packing (mescomp) or of unpacking, whose Pack or
//                     Unpack carries the ring from each file to the next: first-generation files
//                     unpack right in the order in which they were packed, each run from a zero
//                     ring; the programs take a folder's files in Mes.FileOrder.
//
// A refused call throws MesException, whose Status is the library's code and whose Message is
// its sentence; a null argument throws ArgumentNullException. Calls on different threads run at
// the same time (the calls without a run use contexts of the thread's own); calls on one run
// take their turns. The runs hold their contexts as SafeHandles: Dispose frees them, else the
// finalizer does.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

public static class Mes
{
    /// <summary>The largest script: what Pack takes and Unpack gives.</summary>
    public const int ScriptLimit = 105004;
    /// <summary>The largest MES file: what Pack gives and Unpack takes.</summary>
    public const int PackedLimit = 100000;
    /// <summary>The largest script and MES file of the first generation.</summary>
    public const int FirstGenerationLimit = 65535;

    /// <summary>The library's status codes.</summary>
    public enum Status
    {
        Ok = 0,
        NullPointer = 1,
        InputTooLarge = 2,
        ResultTooLarge = 3,
        DstTooSmall = 4,
        Internal = 5,
    }

    /// <summary>What a MES file is, told from its tokens (the same after any files before it).
    /// </summary>
    public struct StreamInfo
    {
        /// <summary>The bytes the stream takes: up to its end token, else all of them.</summary>
        public int PackedSize;
        /// <summary>The bytes it unpacks to.</summary>
        public int UnpackedSize;
        /// <summary>A copy reads from before the stream's start: it unpacks right only after the
        /// files before it, in their order.</summary>
        public bool ReadsRing;
        /// <summary>It ends with its end token as a packer stores it; false: the bytes ran out
        /// first (a cut file, which still unpacks, to wrong bytes).</summary>
        public bool EndsWithEndToken;
    }

    /// <summary>The version of the library that is loaded ("MAJOR.MINOR.PATCH").</summary>
    public static string Version
    {
        get { return StaticString(Native.VersionString()); }
    }

    /// <summary>The library's sentence for a status.</summary>
    public static string ErrorMessage(int status)
    {
        return StaticString(Native.ErrorMessage(status));
    }

    public static byte[] Pack(byte[] script)
    {
        return Pack(new ReadOnlySpan<byte>(NotNull(script, "script")));
    }

    /// <summary>The MES bytes of a script, exactly as the game's second-generation packer wrote
    /// them; they unpack right as the first file of any run.</summary>
    public static byte[] Pack(ReadOnlySpan<byte> script)
    {
        return Call(Native.Pack, ThreadPackContext(), script, PackedLimit);
    }

    public static byte[] PackBest(byte[] script)
    {
        return PackBest(new ReadOnlySpan<byte>(NotNull(script, "script")));
    }

    /// <summary>The smallest stream of a script that ends as the game's do (mescomp2 --best).
    /// </summary>
    public static byte[] PackBest(ReadOnlySpan<byte> script)
    {
        return Call(Native.PackBest, ThreadPackContext(), script, PackedLimit);
    }

    public static byte[] Unpack(byte[] mes)
    {
        return Unpack(new ReadOnlySpan<byte>(NotNull(mes, "mes")));
    }

    /// <summary>The script of a MES file, as the first file of a run (a zero ring).</summary>
    public static byte[] Unpack(ReadOnlySpan<byte> mes)
    {
        return Call(Native.Unpack, NoContext, mes, ScriptLimit);
    }

    public static StreamInfo Info(byte[] mes)
    {
        return Info(new ReadOnlySpan<byte>(NotNull(mes, "mes")));
    }

    /// <summary>What a MES file is, read as Unpack reads it but without unpacking it.</summary>
    public static StreamInfo Info(ReadOnlySpan<byte> mes)
    {
        NativeStreamInfo facts;
        Check(Native.UnpackInfo(ref MemoryMarshal.GetReference(mes), (UIntPtr)mes.Length,
                                out facts));
        return new StreamInfo {
            PackedSize = (int)facts.PackedSize, UnpackedSize = (int)facts.UnpackedSize,
            ReadsRing = facts.ReadsRing != 0, EndsWithEndToken = facts.EndsWithEndToken != 0
        };
    }

    /// <summary>The bare names of one folder's files in the order in which the programs take
    /// them: by the part before the last ".", ASCII letters in either case alike, then by the
    /// extension alike, then by the bytes of their UTF-8.</summary>
    public static string[] FileOrder(IEnumerable<string> names)
    {
        var items = new List<string>(NotNull(names, "names")).ToArray();
        var keys = new byte[items.Length][];
        for (int i = 0; i < items.Length; ++i) {
            if (items[i] == null) throw new ArgumentNullException("names", "a name is null");
            if (items[i].IndexOf('\0') >= 0)
                throw new ArgumentException("a file name holds no NUL character", "names");
            var bytes = Encoding.UTF8.GetBytes(items[i]);
            keys[i] = new byte[bytes.Length + 1];
            Array.Copy(bytes, keys[i], bytes.Length);
        }
        // Names compare equal only when their bytes are the same, so an unstable sort does.
        Array.Sort(keys, items, Comparer<byte[]>.Create((a, b) => Native.CompareNames(a, b)));
        return items;
    }

    /// <summary>An unpacking run: its ring is carried from each Unpack to the next.</summary>
    public sealed class UnpackRun : IDisposable
    {
        private readonly UnpackHandle handle = Native.UnpackCreate();

        public UnpackRun()
        {
            if (handle.IsInvalid) throw new OutOfMemoryException("no memory for a context");
        }

        public byte[] Unpack(byte[] mes)
        {
            return Unpack(new ReadOnlySpan<byte>(NotNull(mes, "mes")));
        }

        /// <summary>The script of a MES file as the next file of this run; a refused file leaves
        /// the ring as it was.</summary>
        public byte[] Unpack(ReadOnlySpan<byte> mes)
        {
            lock (handle) return Call(Native.Unpack, Live(handle), mes, ScriptLimit);
        }

        /// <summary>Starts a new run: the ring is zero again.</summary>
        public void Reset()
        {
            lock (handle) Native.UnpackReset(Live(handle));
        }

        public void Dispose()
        {
            lock (handle) handle.Dispose();
        }
    }

    /// <summary>A first-generation packing run (mescomp): its ring, with the packer's tables
    /// (about 1.6 MB), is carried from each Pack to the next.</summary>
    public sealed class FirstGenerationRun : IDisposable
    {
        private readonly FirstGenerationHandle handle = Native.FirstGenerationCreate();

        public FirstGenerationRun()
        {
            if (handle.IsInvalid) throw new OutOfMemoryException("no memory for a context");
        }

        public byte[] Pack(byte[] script)
        {
            return Pack(new ReadOnlySpan<byte>(NotNull(script, "script")));
        }

        /// <summary>The MES bytes of a script as the next file of this run, exactly as mescomp
        /// writes them; a refused file leaves the ring as it was.</summary>
        public byte[] Pack(ReadOnlySpan<byte> script)
        {
            lock (handle) return Call(Native.PackFirstGeneration, Live(handle), script,
                                      FirstGenerationLimit);
        }

        /// <summary>Starts a new run: the ring is zero again.</summary>
        public void Reset()
        {
            lock (handle) Native.FirstGenerationReset(Live(handle));
        }

        public void Dispose()
        {
            lock (handle) handle.Dispose();
        }
    }

    // ---- Below: the calls into the library.

    private delegate Status Coder<THandle>(THandle context, ref byte src, UIntPtr srcSize,
                                           byte[] dst, UIntPtr dstCapacity, out UIntPtr dstSize);

    private static readonly UnpackHandle NoContext = new UnpackHandle();

    [ThreadStatic] private static byte[] threadBuffer;
    [ThreadStatic] private static PackHandle threadPack;

    private static byte[] Call<THandle>(Coder<THandle> coder, THandle context,
                                        ReadOnlySpan<byte> src, int capacity)
    {
        var buffer = threadBuffer ?? (threadBuffer = new byte[ScriptLimit]);
        UIntPtr size;
        Check(coder(context, ref MemoryMarshal.GetReference(src), (UIntPtr)src.Length, buffer,
                    (UIntPtr)capacity, out size));
        var result = new byte[(int)size];
        Array.Copy(buffer, result, result.Length);
        return result;
    }

    private static PackHandle ThreadPackContext()
    {
        if (threadPack == null) {
            var handle = Native.PackCreate();
            if (handle.IsInvalid) throw new OutOfMemoryException("no memory for a context");
            threadPack = handle;
        }
        return threadPack;
    }

    private static void Check(Status status)
    {
        if (status != Status.Ok) throw new MesException(status);
    }

    private static T NotNull<T>(T value, string name) where T : class
    {
        if (value == null) throw new ArgumentNullException(name);
        return value;
    }

    private static T Live<T>(T handle) where T : SafeHandle
    {
        if (handle.IsClosed) throw new ObjectDisposedException("the run is disposed");
        return handle;
    }

    // The library's strings are static: read, never freed.
    private static string StaticString(IntPtr text)
    {
        return Marshal.PtrToStringAnsi(text);
    }

    [StructLayout(LayoutKind.Sequential)]
    private struct NativeStreamInfo
    {
        public UIntPtr PackedSize;
        public UIntPtr UnpackedSize;
        public int ReadsRing;
        public int EndsWithEndToken;
    }

    private abstract class ContextHandle : SafeHandle
    {
        protected ContextHandle() : base(IntPtr.Zero, true) {}
        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }
    }

    private sealed class UnpackHandle : ContextHandle
    {
        protected override bool ReleaseHandle()
        {
            Native.UnpackFree(handle);
            return true;
        }
    }

    private sealed class PackHandle : ContextHandle
    {
        protected override bool ReleaseHandle()
        {
            Native.PackFree(handle);
            return true;
        }
    }

    private sealed class FirstGenerationHandle : ContextHandle
    {
        protected override bool ReleaseHandle()
        {
            Native.FirstGenerationFree(handle);
            return true;
        }
    }

    // The same functions under the library's two file names: the loader of each system is given
    // the name it knows. A byte[] destination is pinned and written in place (an [Out] array is
    // copied back whole, which took Mono longer than a small file's unpacking).
    private static class Native
    {
        private static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        public static IntPtr VersionString()
        {
            return Windows ? W.mes_version_string() : L.mes_version_string();
        }
        public static IntPtr ErrorMessage(int status)
        {
            return Windows ? W.mes_error_message(status) : L.mes_error_message(status);
        }
        public static int CompareNames(byte[] a, byte[] b)
        {
            return Windows ? W.mes_compare_names(a, b) : L.mes_compare_names(a, b);
        }
        public static Status UnpackInfo(ref byte src, UIntPtr size, out NativeStreamInfo info)
        {
            return Windows ? W.mes_unpack_info(ref src, size, out info)
                           : L.mes_unpack_info(ref src, size, out info);
        }
        public static Status Unpack(UnpackHandle c, ref byte src, UIntPtr size, byte[] dst,
                                    UIntPtr capacity, out UIntPtr written)
        {
            if (c == NoContext) {
                // A null context: as the first file of a run.
                return Windows
                    ? W.mes_unpack(IntPtr.Zero, ref src, size, dst, capacity, out written)
                    : L.mes_unpack(IntPtr.Zero, ref src, size, dst, capacity, out written);
            }
            return Windows ? W.mes_unpack(c, ref src, size, dst, capacity, out written)
                           : L.mes_unpack(c, ref src, size, dst, capacity, out written);
        }
        public static Status Pack(PackHandle c, ref byte src, UIntPtr size, byte[] dst,
                                  UIntPtr capacity, out UIntPtr written)
        {
            return Windows ? W.mes_pack(c, ref src, size, dst, capacity, out written)
                           : L.mes_pack(c, ref src, size, dst, capacity, out written);
        }
        public static Status PackBest(PackHandle c, ref byte src, UIntPtr size, byte[] dst,
                                      UIntPtr capacity, out UIntPtr written)
        {
            return Windows ? W.mes_pack_best(c, ref src, size, dst, capacity, out written)
                           : L.mes_pack_best(c, ref src, size, dst, capacity, out written);
        }
        public static Status PackFirstGeneration(FirstGenerationHandle c, ref byte src,
                                                 UIntPtr size, byte[] dst, UIntPtr capacity,
                                                 out UIntPtr written)
        {
            return Windows
                ? W.mes_pack_first_generation(c, ref src, size, dst, capacity, out written)
                : L.mes_pack_first_generation(c, ref src, size, dst, capacity, out written);
        }
        public static UnpackHandle UnpackCreate()
        {
            return Windows ? W.mes_unpack_context_create() : L.mes_unpack_context_create();
        }
        public static void UnpackFree(IntPtr c)
        {
            if (Windows) W.mes_unpack_context_free(c); else L.mes_unpack_context_free(c);
        }
        public static void UnpackReset(UnpackHandle c)
        {
            if (Windows) W.mes_unpack_context_reset(c); else L.mes_unpack_context_reset(c);
        }
        public static PackHandle PackCreate()
        {
            return Windows ? W.mes_pack_context_create() : L.mes_pack_context_create();
        }
        public static void PackFree(IntPtr c)
        {
            if (Windows) W.mes_pack_context_free(c); else L.mes_pack_context_free(c);
        }
        public static FirstGenerationHandle FirstGenerationCreate()
        {
            return Windows ? W.mes_first_generation_context_create()
                           : L.mes_first_generation_context_create();
        }
        public static void FirstGenerationFree(IntPtr c)
        {
            if (Windows) W.mes_first_generation_context_free(c);
            else L.mes_first_generation_context_free(c);
        }
        public static void FirstGenerationReset(FirstGenerationHandle c)
        {
            if (Windows) W.mes_first_generation_context_reset(c);
            else L.mes_first_generation_context_reset(c);
        }

        private static class W
        {
            private const string Library = "mes.dll";
            [DllImport(Library)] public static extern IntPtr mes_version_string();
            [DllImport(Library)] public static extern IntPtr mes_error_message(int status);
            [DllImport(Library)] public static extern int mes_compare_names(byte[] a, byte[] b);
            [DllImport(Library)] public static extern Status mes_unpack_info(
                ref byte src, UIntPtr size, out NativeStreamInfo info);
            [DllImport(Library)] public static extern Status mes_unpack(
                UnpackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_unpack(
                IntPtr c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack(
                PackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack_best(
                PackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack_first_generation(
                FirstGenerationHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern UnpackHandle mes_unpack_context_create();
            [DllImport(Library)] public static extern void mes_unpack_context_free(IntPtr c);
            [DllImport(Library)] public static extern void mes_unpack_context_reset(UnpackHandle c);
            [DllImport(Library)] public static extern PackHandle mes_pack_context_create();
            [DllImport(Library)] public static extern void mes_pack_context_free(IntPtr c);
            [DllImport(Library)]
            public static extern FirstGenerationHandle mes_first_generation_context_create();
            [DllImport(Library)]
            public static extern void mes_first_generation_context_free(IntPtr c);
            [DllImport(Library)]
            public static extern void mes_first_generation_context_reset(FirstGenerationHandle c);
        }

        private static class L
        {
            private const string Library = "libmes.so.1";
            [DllImport(Library)] public static extern IntPtr mes_version_string();
            [DllImport(Library)] public static extern IntPtr mes_error_message(int status);
            [DllImport(Library)] public static extern int mes_compare_names(byte[] a, byte[] b);
            [DllImport(Library)] public static extern Status mes_unpack_info(
                ref byte src, UIntPtr size, out NativeStreamInfo info);
            [DllImport(Library)] public static extern Status mes_unpack(
                UnpackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_unpack(
                IntPtr c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack(
                PackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack_best(
                PackHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern Status mes_pack_first_generation(
                FirstGenerationHandle c, ref byte src, UIntPtr size, byte[] dst, UIntPtr capacity,
                out UIntPtr written);
            [DllImport(Library)] public static extern UnpackHandle mes_unpack_context_create();
            [DllImport(Library)] public static extern void mes_unpack_context_free(IntPtr c);
            [DllImport(Library)] public static extern void mes_unpack_context_reset(UnpackHandle c);
            [DllImport(Library)] public static extern PackHandle mes_pack_context_create();
            [DllImport(Library)] public static extern void mes_pack_context_free(IntPtr c);
            [DllImport(Library)]
            public static extern FirstGenerationHandle mes_first_generation_context_create();
            [DllImport(Library)]
            public static extern void mes_first_generation_context_free(IntPtr c);
            [DllImport(Library)]
            public static extern void mes_first_generation_context_reset(FirstGenerationHandle c);
        }
    }
}

/// <summary>A call that the library refused.</summary>
[Serializable]
public class MesException : Exception
{
    /// <summary>The library's status code.</summary>
    public Mes.Status Status { get; private set; }

    public MesException(Mes.Status status) : base(Mes.ErrorMessage((int)status))
    {
        Status = status;
    }
}

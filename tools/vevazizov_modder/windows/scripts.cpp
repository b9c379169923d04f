// The two PowerShell tools that `qv win` writes into its folder on the
// Windows side: WinDrive (input for one game window over a line protocol) and
// ProcLoopback (the sound of one process tree into a raw file). Both compile
// their Win32 parts with Add-Type when they start, so nothing needs building.
// Plain ASCII with LF line ends and no byte-order mark; written byte for byte.
#include <string>

#include "tools/vevazizov_modder/windows/windows.h"

namespace vevazizov::modder::win {

namespace {

// Run sends one reply for each non-blank command line and turns an exception from Do into an
// "error ..." reply, so a bad command does not end the loop; blank lines get no reply, and end of
// input ends the script, which is how Drive::close stops it. Drive::cmd looks for "foreground" in
// the text that Safe throws, so that wording is part of the protocol. size adds the frame to the
// wanted client area: with a window of 816x639 around a client area of 800x600, "size 1280 720"
// sets 1296x759.
constexpr char WINDRIVE[] = R"PS1(# WinDrive: mouse, keyboard and window commands for one game window, spoken
# over a line protocol: one command line on standard input, one reply line on
# standard output. Input is sent only while the game is the foreground window
# (or nothing is in the foreground and the cursor is over the game), so keys
# and clicks never reach another application.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File WinDrive.ps1 -Proc Game
#
# Replies: "ready window" or "ready no-window" at start; then "ok", a value,
# or "error <message>" for each command. See `qv win drive`.
param([Parameter(Mandatory = $true)][string]$Proc)

$ErrorActionPreference = 'Stop'

Add-Type -TypeDefinition @'
using System;
using System.Diagnostics;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

public static class WinDrive {
    [StructLayout(LayoutKind.Sequential)]
    struct MOUSEINPUT { public int dx; public int dy; public uint mouseData; public uint dwFlags; public uint time; public IntPtr dwExtraInfo; }
    [StructLayout(LayoutKind.Sequential)]
    struct KEYBDINPUT { public ushort wVk; public ushort wScan; public uint dwFlags; public uint time; public IntPtr dwExtraInfo; }
    [StructLayout(LayoutKind.Explicit)]
    struct InputUnion { [FieldOffset(0)] public MOUSEINPUT mi; [FieldOffset(0)] public KEYBDINPUT ki; }
    [StructLayout(LayoutKind.Sequential)]
    struct INPUT { public uint type; public InputUnion u; }
    [StructLayout(LayoutKind.Sequential)]
    struct RECT { public int Left; public int Top; public int Right; public int Bottom; }
    [StructLayout(LayoutKind.Sequential)]
    struct POINT { public int X; public int Y; }
    [StructLayout(LayoutKind.Sequential)]
    struct LASTINPUTINFO { public uint cbSize; public uint dwTime; }

    [DllImport("user32.dll", SetLastError = true)] static extern uint SendInput(uint n, INPUT[] inputs, int size);
    [DllImport("user32.dll")] static extern IntPtr GetForegroundWindow();
    [DllImport("user32.dll")] static extern uint GetWindowThreadProcessId(IntPtr hwnd, out uint pid);
    [DllImport("user32.dll")] static extern bool SetForegroundWindow(IntPtr hwnd);
    [DllImport("user32.dll")] static extern bool ShowWindow(IntPtr hwnd, int cmd);
    [DllImport("user32.dll")] static extern bool AttachThreadInput(uint a, uint b, bool attach);
    [DllImport("kernel32.dll")] static extern uint GetCurrentThreadId();
    [DllImport("kernel32.dll")] static extern uint GetTickCount();
    [DllImport("user32.dll")] static extern bool SetCursorPos(int x, int y);
    [DllImport("user32.dll")] static extern bool GetCursorPos(out POINT p);
    [DllImport("user32.dll")] static extern bool ClientToScreen(IntPtr hwnd, ref POINT p);
    [DllImport("user32.dll")] static extern bool GetClientRect(IntPtr hwnd, out RECT r);
    [DllImport("user32.dll")] static extern bool GetWindowRect(IntPtr hwnd, out RECT r);
    [DllImport("user32.dll")] static extern IntPtr WindowFromPoint(POINT p);
    [DllImport("user32.dll")] static extern IntPtr GetAncestor(IntPtr hwnd, uint flags);
    [DllImport("user32.dll")] static extern uint MapVirtualKey(uint code, uint mapType);
    [DllImport("user32.dll")] static extern bool SetWindowPos(IntPtr hwnd, IntPtr after, int x, int y, int cx, int cy, uint flags);
    [DllImport("user32.dll")] static extern bool GetLastInputInfo(ref LASTINPUTINFO info);

    const uint INPUT_MOUSE = 0, INPUT_KEYBOARD = 1;
    const uint MOUSE_MOVE = 0x0001, LEFT_DOWN = 0x0002, LEFT_UP = 0x0004, RIGHT_DOWN = 0x0008, RIGHT_UP = 0x0010, WHEEL = 0x0800;
    const uint KEY_EXTENDED = 0x0001, KEY_UP = 0x0002, KEY_UNICODE = 0x0004, KEY_SCANCODE = 0x0008;
    const uint SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOACTIVATE = 0x0010, SWP_SHOWWINDOW = 0x0040;
    const uint GA_ROOT = 2;
    static readonly IntPtr HWND_TOPMOST = new IntPtr(-1);
    static readonly IntPtr HWND_NOTOPMOST = new IntPtr(-2);

    static string target;
    static bool scanMode = false;

    // The game's main window, looked up again for every command, so that a
    // game started after the script is still found.
    static IntPtr Game() {
        foreach (Process p in Process.GetProcessesByName(target)) {
            if (p.MainWindowHandle != IntPtr.Zero) return p.MainWindowHandle;
        }
        return IntPtr.Zero;
    }

    static IntPtr NeedGame() {
        IntPtr h = Game();
        if (h == IntPtr.Zero) throw new Exception("no window of " + target);
        return h;
    }

    static string OwnerName(IntPtr hwnd) {
        try {
            uint pid;
            GetWindowThreadProcessId(hwnd, out pid);
            return Process.GetProcessById((int)pid).ProcessName;
        } catch (Exception) {
            return "?";
        }
    }

    static string Fg() {
        IntPtr f = GetForegroundWindow();
        if (f == IntPtr.Zero) return "?";
        return OwnerName(f);
    }

    static bool SameRoot(IntPtr a, IntPtr b) {
        return a == b || (a != IntPtr.Zero && GetAncestor(a, GA_ROOT) == GetAncestor(b, GA_ROOT));
    }

    static bool GameInFront() {
        IntPtr f = GetForegroundWindow();
        return f != IntPtr.Zero && string.Equals(OwnerName(f), target, StringComparison.OrdinalIgnoreCase);
    }

    // Every input event passes here first: never into another application.
    static void Safe() {
        IntPtr f = GetForegroundWindow();
        if (f != IntPtr.Zero) {
            if (string.Equals(OwnerName(f), target, StringComparison.OrdinalIgnoreCase)) return;
        } else {
            IntPtr game = Game();
            POINT p;
            if (game != IntPtr.Zero && GetCursorPos(out p) && SameRoot(WindowFromPoint(p), game)) return;
        }
        throw new Exception("target window is not in the foreground (foreground: " + Fg() + ")");
    }

    static POINT ToScreen(IntPtr hwnd, int x, int y) {
        POINT p = new POINT();
        p.X = x;
        p.Y = y;
        ClientToScreen(hwnd, ref p);
        return p;
    }

    static void MoveTo(int x, int y) {
        POINT p = ToScreen(NeedGame(), x, y);
        SetCursorPos(p.X, p.Y);
    }

    static void Send(INPUT[] inputs) {
        if (SendInput((uint)inputs.Length, inputs, Marshal.SizeOf(typeof(INPUT))) != inputs.Length)
            throw new Exception("SendInput failed (" + Marshal.GetLastWin32Error() + ")");
    }

    static INPUT Mouse(uint flags, int dx, int dy, uint data) {
        INPUT i = new INPUT();
        i.type = INPUT_MOUSE;
        i.u.mi.dx = dx;
        i.u.mi.dy = dy;
        i.u.mi.mouseData = data;
        i.u.mi.dwFlags = flags;
        return i;
    }

    static void Button(bool down, bool right, bool check) {
        if (check) Safe();
        uint flags = right ? (down ? RIGHT_DOWN : RIGHT_UP) : (down ? LEFT_DOWN : LEFT_UP);
        Send(new INPUT[] { Mouse(flags, 0, 0, 0) });
    }

    static bool Extended(int vk) {
        return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0xA3 || vk == 0xA5;
    }

    static INPUT KeyEvent(int vk, bool up) {
        INPUT i = new INPUT();
        i.type = INPUT_KEYBOARD;
        ushort scan = (ushort)MapVirtualKey((uint)vk, 0);
        uint flags = up ? KEY_UP : 0;
        if (Extended(vk)) flags |= KEY_EXTENDED;
        if (scanMode) {
            i.u.ki.wVk = 0;
            flags |= KEY_SCANCODE;
        } else {
            i.u.ki.wVk = (ushort)vk;
        }
        i.u.ki.wScan = scan;
        i.u.ki.dwFlags = flags;
        return i;
    }

    static void Key(int vk, bool up, bool check) {
        if (check) Safe();
        Send(new INPUT[] { KeyEvent(vk, up) });
    }

    static int Num(string[] a, int k) {
        return int.Parse(a[k], NumberStyles.AllowLeadingSign, CultureInfo.InvariantCulture);
    }

    static int Vk(string s) {
        if (s.StartsWith("0x", StringComparison.Ordinal))
            return ushort.Parse(s.Substring(2), NumberStyles.AllowHexSpecifier, CultureInfo.InvariantCulture);
        return ushort.Parse(s, NumberStyles.None, CultureInfo.InvariantCulture);
    }

    static bool Right(string[] a, int k) { return a.Length > k && a[k] == "right"; }

    static string Focus() {
        IntPtr h = Game();
        if (h == IntPtr.Zero) return "fail";
        if (GameInFront()) return "ok";
        // Tapping Alt lets this process take the foreground.
        Send(new INPUT[] { KeyEvent(0x12, false), KeyEvent(0x12, true) });
        uint mine = GetCurrentThreadId();
        uint pid;
        uint theirs = GetWindowThreadProcessId(h, out pid);
        AttachThreadInput(mine, theirs, true);
        ShowWindow(h, 9);
        SetForegroundWindow(h);
        AttachThreadInput(mine, theirs, false);
        Thread.Sleep(300);
        if (GameInFront()) return "ok";
        // Windows' foreground lock: bring it on top and click its title area.
        SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        RECT c;
        GetClientRect(h, out c);
        POINT p = ToScreen(h, (c.Right - c.Left) / 2, 4);
        if (!SameRoot(WindowFromPoint(p), h)) return "fail";
        SetCursorPos(p.X, p.Y);
        Button(true, false, false);
        Button(false, false, false);
        Thread.Sleep(300);
        return GameInFront() ? "ok" : "fail";
    }

    static string Do(string word, string rest, string[] a) {
        switch (word) {
        case "focus":
            return Focus();
        case "rect": {
            IntPtr h = Game();
            if (h == IntPtr.Zero) return "none";
            RECT c;
            GetClientRect(h, out c);
            POINT o = ToScreen(h, 0, 0);
            return o.X + " " + o.Y + " " + (c.Right - c.Left) + " " + (c.Bottom - c.Top);
        }
        case "title": {
            IntPtr h = Game();
            if (h == IntPtr.Zero) return "none";
            try {
                uint pid;
                GetWindowThreadProcessId(h, out pid);
                return Process.GetProcessById((int)pid).MainWindowTitle;
            } catch (Exception) {
                return "";
            }
        }
        case "fg":
            return Fg();
        case "move":
            MoveTo(Num(a, 0), Num(a, 1));
            return "ok";
        case "click": {
            bool right = Right(a, 2);
            MoveTo(Num(a, 0), Num(a, 1));
            Thread.Sleep(40);
            Button(true, right, true);
            Thread.Sleep(60);
            Button(false, right, true);
            return "ok";
        }
        case "mdown": {
            bool right = Right(a, 2);
            MoveTo(Num(a, 0), Num(a, 1));
            Thread.Sleep(30);
            Button(true, right, true);
            return "ok";
        }
        case "mup":
            Button(false, Right(a, 0), true);
            return "ok";
        case "drag": {
            int x0 = Num(a, 0), y0 = Num(a, 1), x1 = Num(a, 2), y1 = Num(a, 3);
            MoveTo(x0, y0);
            Thread.Sleep(40);
            Button(true, false, true);
            Thread.Sleep(80);
            for (int k = 1; k <= 10; k++) {
                MoveTo(x0 + (x1 - x0) * k / 10, y0 + (y1 - y0) * k / 10);
                Thread.Sleep(20);
            }
            Button(false, false, true);
            return "ok";
        }
        case "rel":
            Safe();
            Send(new INPUT[] { Mouse(MOUSE_MOVE, Num(a, 0), Num(a, 1), 0) });
            return "ok";
        case "key": {
            int vk = Vk(a[0]);
            string mode = a.Length > 1 ? a[1] : "tap";
            if (mode != "up") Key(vk, false, true);
            if (mode == "tap") Thread.Sleep(50);
            if (mode != "down") Key(vk, true, true);
            return "ok";
        }
        case "hold": {
            int vk = Vk(a[0]);
            int ms = Num(a, 1);
            Key(vk, false, true);
            Thread.Sleep(Math.Max(0, ms));
            Key(vk, true, true);
            return "ok";
        }
        case "type":
            foreach (char ch in rest) {
                Safe();
                INPUT down = new INPUT();
                down.type = INPUT_KEYBOARD;
                down.u.ki.wScan = ch;
                down.u.ki.dwFlags = KEY_UNICODE;
                INPUT up = down;
                up.u.ki.dwFlags = KEY_UNICODE | KEY_UP;
                Send(new INPUT[] { down, up });
                Thread.Sleep(10);
            }
            return "ok";
        case "wheel":
            Safe();
            Send(new INPUT[] { Mouse(WHEEL, 0, 0, unchecked((uint)Num(a, 0))) });
            return "ok";
        case "scanmode":
            scanMode = a.Length > 0 && a[0] == "on";
            return "ok";
        case "size": {
            IntPtr h = NeedGame();
            RECT w, c;
            GetWindowRect(h, out w);
            GetClientRect(h, out c);
            int bw = (w.Right - w.Left) - (c.Right - c.Left), bh = (w.Bottom - w.Top) - (c.Bottom - c.Top);
            SetWindowPos(h, IntPtr.Zero, 0, 0, Num(a, 0) + bw, Num(a, 1) + bh, SWP_NOMOVE | SWP_NOZORDER);
            return "ok";
        }
        case "untop":
            SetWindowPos(NeedGame(), HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            return "ok";
        case "sleep":
            Thread.Sleep(Math.Max(0, Num(a, 0)));
            return "ok";
        case "idle": {
            LASTINPUTINFO li = new LASTINPUTINFO();
            li.cbSize = (uint)Marshal.SizeOf(typeof(LASTINPUTINFO));
            GetLastInputInfo(ref li);
            uint ms = unchecked(GetTickCount() - li.dwTime);
            return (ms / 1000.0).ToString("0.0", CultureInfo.InvariantCulture);
        }
        default:
            return "error unknown " + word;
        }
    }

    public static void Run(string proc) {
        target = proc.EndsWith(".exe", StringComparison.OrdinalIgnoreCase) ? proc.Substring(0, proc.Length - 4) : proc;
        // UTF-8 both ways, whatever the console's code page is.
        UTF8Encoding utf8 = new UTF8Encoding(false);
        StreamReader input = new StreamReader(Console.OpenStandardInput(), utf8);
        StreamWriter output = new StreamWriter(Console.OpenStandardOutput(), utf8);
        output.NewLine = "\n";
        output.WriteLine("ready " + (Game() != IntPtr.Zero ? "window" : "no-window"));
        output.Flush();
        string line;
        while ((line = input.ReadLine()) != null) {
            string req = line.Trim();
            if (req.Length == 0) continue;
            int sp = req.IndexOf(' ');
            string word = sp < 0 ? req : req.Substring(0, sp);
            string rest = sp < 0 ? "" : req.Substring(sp + 1);
            string[] args = rest.Split(new char[] { ' ' }, StringSplitOptions.RemoveEmptyEntries);
            string reply;
            try {
                reply = Do(word, rest, args);
            } catch (Exception e) {
                reply = "error " + e.Message;
            }
            output.WriteLine(reply);
            output.Flush();
        }
    }
}
'@

[WinDrive]::Run($Proc)
)PS1";

// A packet's frame index is its time since startHns times 48000 over 10000000, so one that comes 1
// second in belongs at frame 48000, byte 384000. Capture fills a gap before a packet with zeros
// only when it is over 480 frames (10 ms): with 48000 written, index 48400 is appended directly,
// while 48960 first gets 960 silent frames. WaitOne(100) bounds each wait, so a stop line or the
// target's exit is noticed without new sound. NowHns splits its division because count * 10000000
// would overflow 64 bits after about 25 hours at 10 MHz.
constexpr char PROCLOOPBACK[] = R"PS1(# ProcLoopback: records the sound of one process tree through Windows'
# process-loopback capture into a raw file: float32 little-endian stereo at
# 48000 frames per second, no header. Frame 0 lies at the start time printed
# on standard output, and silence is written where the process made none, so
# the file's position is wall-clock time. A line on standard input (or its
# end, or the target's exit) stops the capture.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File ProcLoopback.ps1 -TargetPid 1234 -Out C:\caps\take1.audio.raw
#
# Prints {"start_hns": N, "rate": 48000, "channels": 2, "format": "f32le"} once
# capturing; exits 0 after a capture, 1 when the capture cannot be set up.
param(
    [Parameter(Mandatory = $true)][int]$TargetPid,
    [Parameter(Mandatory = $true)][string]$Out
)

$ErrorActionPreference = 'Stop'

Add-Type -TypeDefinition @'
using System;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;

[StructLayout(LayoutKind.Sequential)]
public struct PlWaveFormat {
    public ushort wFormatTag; public ushort nChannels; public uint nSamplesPerSec; public uint nAvgBytesPerSec;
    public ushort nBlockAlign; public ushort wBitsPerSample; public ushort cbSize;
}

[StructLayout(LayoutKind.Sequential)]
public struct PlActivationParams { public int ActivationType; public uint TargetProcessId; public int ProcessLoopbackMode; }

[StructLayout(LayoutKind.Sequential)]
public struct PlBlobVariant { public ushort vt; public ushort r1; public ushort r2; public ushort r3; public int cbSize; public IntPtr pBlobData; }

[ComImport, Guid("1CB9AD4C-DBFA-4c32-B178-C2F568A703B2"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
public interface IPlAudioClient {
    [PreserveSig] int Initialize(int shareMode, uint streamFlags, long bufferDuration, long periodicity, ref PlWaveFormat format, IntPtr sessionGuid);
    [PreserveSig] int GetBufferSize(out uint frames);
    [PreserveSig] int GetStreamLatency(out long latency);
    [PreserveSig] int GetCurrentPadding(out uint frames);
    [PreserveSig] int IsFormatSupported(int shareMode, IntPtr format, out IntPtr closest);
    [PreserveSig] int GetMixFormat(out IntPtr format);
    [PreserveSig] int GetDevicePeriod(out long defaultPeriod, out long minimumPeriod);
    [PreserveSig] int Start();
    [PreserveSig] int Stop();
    [PreserveSig] int Reset();
    [PreserveSig] int SetEventHandle(IntPtr handle);
    [PreserveSig] int GetService(ref Guid iid, [MarshalAs(UnmanagedType.IUnknown)] out object service);
}

[ComImport, Guid("C8ADBD64-E71E-48a0-A4DE-185C395CD317"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
public interface IPlCaptureClient {
    [PreserveSig] int GetBuffer(out IntPtr data, out uint frames, out uint flags, out ulong devicePosition, out ulong qpcPosition);
    [PreserveSig] int ReleaseBuffer(uint frames);
    [PreserveSig] int GetNextPacketSize(out uint frames);
}

[ComImport, Guid("72A22D78-CDE4-431D-B8CC-843A71199B6D"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
public interface IPlActivateOperation {
    [PreserveSig] int GetActivateResult(out int result, [MarshalAs(UnmanagedType.IUnknown)] out object activated);
}

[ComImport, Guid("41D949AB-9862-444A-80F6-C261334DA5EB"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
public interface IPlActivateHandler {
    void ActivateCompleted(IPlActivateOperation operation);
}

// Declares the handler free-threaded, so the completion may arrive on any thread.
[ComImport, Guid("94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90"), InterfaceType(ComInterfaceType.InterfaceIsIUnknown)]
public interface IPlAgile {
}

public class PlHandler : IPlActivateHandler, IPlAgile {
    public readonly ManualResetEvent Done = new ManualResetEvent(false);
    public int Result = -1;
    public object Client;
    public void ActivateCompleted(IPlActivateOperation operation) {
        int hr;
        object activated;
        operation.GetActivateResult(out hr, out activated);
        Result = hr;
        Client = activated;
        Done.Set();
    }
}

public static class ProcLoopback {
    [DllImport("Mmdevapi.dll", ExactSpelling = true, PreserveSig = false)]
    static extern void ActivateAudioInterfaceAsync([MarshalAs(UnmanagedType.LPWStr)] string device, ref Guid iid,
        IntPtr activationParams, IPlActivateHandler handler, out IPlActivateOperation operation);
    [DllImport("kernel32.dll")] static extern bool QueryPerformanceCounter(out long count);
    [DllImport("kernel32.dll")] static extern bool QueryPerformanceFrequency(out long frequency);

    const int RATE = 48000;
    const int FRAME = 8;
    const uint LOOPBACK = 0x00020000, EVENTCALLBACK = 0x00040000, AUTOCONVERTPCM = 0x80000000;
    const uint SILENT = 0x2;
    static volatile bool stop = false;

    // The performance counter in units of 100 ns, the unit of packet times.
    static long NowHns() {
        long count, freq;
        QueryPerformanceCounter(out count);
        QueryPerformanceFrequency(out freq);
        return (count / freq) * 10000000L + (count % freq) * 10000000L / freq;
    }

    static long FrameAt(long hns, long startHns) {
        return (hns - startHns) * RATE / 10000000L;
    }

    static void Silence(FileStream file, long frames) {
        byte[] zeros = new byte[RATE * FRAME];
        while (frames > 0) {
            long n = Math.Min(frames, RATE);
            file.Write(zeros, 0, (int)(n * FRAME));
            frames -= n;
        }
    }

    public static int Run(int pid, string outPath) {
        Thread reader = new Thread(delegate() {
            try { Console.In.ReadLine(); } catch (Exception) { }
            stop = true;
        });
        reader.IsBackground = true;
        reader.Start();
        int rc = 1;
        // The activation needs the multithreaded apartment; PowerShell's own
        // thread is single-threaded.
        Thread capture = new Thread(delegate() { rc = Capture(pid, outPath); });
        capture.SetApartmentState(ApartmentState.MTA);
        capture.Start();
        capture.Join();
        return rc;
    }

    static int Capture(int pid, string outPath) {
        Process target = Process.GetProcessById(pid);
        PlActivationParams ap = new PlActivationParams();
        ap.ActivationType = 1;       // process loopback
        ap.TargetProcessId = (uint)pid;
        ap.ProcessLoopbackMode = 0;  // the target's whole process tree
        IntPtr apPtr = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(PlActivationParams)));
        IntPtr varPtr = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(PlBlobVariant)));
        try {
            Marshal.StructureToPtr(ap, apPtr, false);
            PlBlobVariant pv = new PlBlobVariant();
            pv.vt = 65;  // VT_BLOB
            pv.cbSize = Marshal.SizeOf(typeof(PlActivationParams));
            pv.pBlobData = apPtr;
            Marshal.StructureToPtr(pv, varPtr, false);
            Guid clientIid = typeof(IPlAudioClient).GUID;
            PlHandler handler = new PlHandler();
            IPlActivateOperation op;
            ActivateAudioInterfaceAsync("VAD\\Process_Loopback", ref clientIid, varPtr, handler, out op);
            if (!handler.Done.WaitOne(10000)) {
                Console.Error.WriteLine("activation timed out");
                return 1;
            }
            if (handler.Result != 0) {
                Console.Error.WriteLine("activation failed 0x" + handler.Result.ToString("X8"));
                return 1;
            }
            IPlAudioClient client = (IPlAudioClient)handler.Client;
            PlWaveFormat wf = new PlWaveFormat();
            wf.wFormatTag = 3;  // IEEE float
            wf.nChannels = 2;
            wf.nSamplesPerSec = RATE;
            wf.nAvgBytesPerSec = RATE * FRAME;
            wf.nBlockAlign = FRAME;
            wf.wBitsPerSample = 32;
            wf.cbSize = 0;
            int hr = client.Initialize(0, LOOPBACK | EVENTCALLBACK | AUTOCONVERTPCM, 2000000, 0, ref wf, IntPtr.Zero);
            if (hr != 0) {
                Console.Error.WriteLine("Initialize failed 0x" + hr.ToString("X8"));
                return 1;
            }
            AutoResetEvent ready = new AutoResetEvent(false);
            client.SetEventHandle(ready.SafeWaitHandle.DangerousGetHandle());
            Guid captureIid = typeof(IPlCaptureClient).GUID;
            object service;
            client.GetService(ref captureIid, out service);
            IPlCaptureClient cap = (IPlCaptureClient)service;
            using (FileStream file = new FileStream(outPath, FileMode.Create, FileAccess.Write, FileShare.Read)) {
                long startHns = NowHns();
                StreamWriter output = new StreamWriter(Console.OpenStandardOutput(), new UTF8Encoding(false));
                output.NewLine = "\n";
                output.WriteLine("{\"start_hns\": " + startHns + ", \"rate\": 48000, \"channels\": 2, \"format\": \"f32le\"}");
                output.Flush();
                client.Start();
                long written = 0;
                byte[] buf = new byte[RATE * FRAME];
                while (!stop && !target.HasExited) {
                    ready.WaitOne(100);
                    uint next;
                    while (cap.GetNextPacketSize(out next) == 0 && next > 0) {
                        IntPtr data;
                        uint frames, flags;
                        ulong devPos, qpcPos;
                        if (cap.GetBuffer(out data, out frames, out flags, out devPos, out qpcPos) != 0) break;
                        long index = FrameAt((long)qpcPos, startHns);
                        if (index > written + 480) {
                            Silence(file, index - written);
                            written = index;
                        }
                        int bytes = (int)frames * FRAME;
                        if (bytes > buf.Length) buf = new byte[bytes];
                        if ((flags & SILENT) != 0) Array.Clear(buf, 0, bytes);
                        else Marshal.Copy(data, buf, 0, bytes);
                        file.Write(buf, 0, bytes);
                        written += frames;
                        cap.ReleaseBuffer(frames);
                    }
                }
                long end = FrameAt(NowHns(), startHns);
                if (end > written) Silence(file, end - written);
                client.Stop();
            }
            return 0;
        } finally {
            Marshal.FreeHGlobal(varPtr);
            Marshal.FreeHGlobal(apPtr);
        }
    }
}
'@

exit [ProcLoopback]::Run($TargetPid, $Out)
)PS1";

}  // namespace

// Built on first use and never destroyed: tool runs pay nothing for them.
const std::string& windrive_ps1() {
  // sizeof counts the literal's closing NUL, which must not reach the script file, so one is taken
  // off: sizeof "abc" is 4 for 3 characters. This holds only while WINDRIVE is a char array; as a
  // pointer, sizeof would give the pointer's size and cut the script to a few bytes. The literal
  // needs its PS1 delimiter because the script itself contains a closing parenthesis followed by a
  // double quote, which would end a plain raw string early.
  static const std::string* text = new std::string(WINDRIVE, sizeof WINDRIVE - 1);
  // The reference stays valid until the process ends, even while other static objects are being
  // destroyed, and each call returns the same string.
  return *text;
}

// The script prints its JSON line once the output file exists and just before client.Start, so
// whoever reads that line can already open the file. When the set-up fails inside Capture before
// that point, no JSON line comes: a reader of standard output meets the end of the stream, and
// where Capture itself reports the reason it goes to standard error. At a stop the file is padded
// up to the current time: stopped 2 seconds in (frame 96000) with 90000 frames written, it gets
// 6000 more silent ones.
const std::string& procloopback_ps1() {
  // A function-local static is initialised once even when several threads make the first call
  // together; the others wait until the string is built. As in windrive_ps1, the length relies on
  // PROCLOOPBACK being an array.
  static const std::string* text = new std::string(PROCLOOPBACK, sizeof PROCLOOPBACK - 1);
  return *text;
}

}  // namespace vevazizov::modder::win

"""The X server as the suite sees it: a private Xvfb, xdotool for driving windows, ImageMagick for
screenshots, and Xlib through ctypes for quick pixel reads and precisely timed key presses."""

import ctypes
import os
import select
import subprocess
import time


def start_xvfb(width, height):
    """A private X server; returns (process, display name). It writes its display number to the
    descriptor given with -displayfd once it accepts clients."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 15
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([read_end], [], [], left)[0]:
            proc.kill()
            raise RuntimeError("Xvfb did not start")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb ended before it gave its display")
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


class _XImage(ctypes.Structure):
    # The leading fields of Xlib's XImage, up to the ones read here.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Image:
    """A grabbed rectangle of the screen, 32 bits per pixel in the server's order (blue, green, red)."""

    def __init__(self, data, width, height, stride):
        self.data, self.width, self.height, self.stride = data, width, height, stride

    def rgb(self, x, y):
        i = y * self.stride + x * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]


class Display:
    ZPIXMAP = 2
    ALL_PLANES = 0xFFFFFFFF

    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.tst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.tst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.name = name
        self.dpy = self.x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {name}")
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def grab(self, x, y, width, height):
        image = self.x.XGetImage(self.dpy, self.root, x, y, width, height, self.ALL_PLANES, self.ZPIXMAP)
        if not image:
            raise RuntimeError(f"no image of {width}x{height}+{x}+{y}")
        try:
            im = image.contents
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected {im.bits_per_pixel} bits per pixel")
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            return Image(data, im.width, im.height, im.bytes_per_line)
        finally:
            self.x.XDestroyImage(image)

    def tap(self, key):
        """Presses and releases one key through XTEST and waits until the server has both."""
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(key.encode()))
        if not code:
            raise RuntimeError(f"no key code for {key}")
        self.tst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.tst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XSync(self.dpy, 0)

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *map(str, args)], env=dict(os.environ, DISPLAY=self.name),
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {out.stderr.strip()}")
        return out.stdout

    def screenshot(self, path, x, y, width, height):
        subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                        f"{width}x{height}+{x}+{y}", "+repage", path], check=True, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

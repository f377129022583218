#!/usr/bin/env python3
"""Checks quorvane.exe's version information, icon group, manifest and subsystem, read back
from the file with wrestool and objdump. Prints one line per finding; exits non-zero on any fault."""
import struct
import subprocess
import sys

exe, wrestool, objdump = sys.argv[1:4]
faults = []


def resource(type_id, name=None):
    args = [wrestool, "-x", "--raw", f"--type={type_id}"] + ([f"--name={name}"] if name else []) + [exe]
    return subprocess.run(args, check=True, capture_output=True).stdout


def expect(what, got, want):
    if got != want:
        faults.append(f"{what}: got {got!r}, want {want!r}")


def read_block(data, pos):
    """One VS_VERSIONINFO-style block: (key, value bytes, children, end)."""
    length, value_len, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    p = pos + 6
    key_end = data.index(b"\0\0", p)
    while (key_end - p) % 2:
        key_end = data.index(b"\0\0", key_end + 1)
    key = data[p:key_end].decode("utf-16-le")
    p = (key_end + 2 + 3) & ~3
    size = value_len * 2 if kind == 1 else value_len
    value = data[p:p + size]
    p = (p + size + 3) & ~3
    children = []
    while p < end:
        child = read_block(data, p)
        children.append(child)
        p = (child[3] + 3) & ~3
    return key, value, children, end


version = resource(16)
key, fixed, children, _ = read_block(version, 0)
expect("version resource key", key, "VS_VERSION_INFO")
sig, _, fv_ms, fv_ls, pv_ms, pv_ls = struct.unpack_from("<IIIIII", fixed)
expect("fixed info signature", hex(sig), "0xfeef04bd")
expect("numeric file version", (fv_ms >> 16, fv_ms & 0xFFFF, fv_ls >> 16, fv_ls & 0xFFFF), (0, 1, 1, 0))
expect("numeric product version", (pv_ms >> 16, pv_ms & 0xFFFF, pv_ls >> 16, pv_ls & 0xFFFF), (0, 1, 1, 0))
strings, translation = {}, None
for ckey, _, cchildren, _ in children:
    if ckey == "StringFileInfo":
        for table_key, _, entries, _ in cchildren:
            expect("string table", table_key, "000004b0")
            for name, value, _, _ in entries:
                strings[name] = value.decode("utf-16-le").rstrip("\0")
    elif ckey == "VarFileInfo":
        for _, value, _, _ in cchildren:
            translation = struct.unpack("<HH", value[:4])
expect("strings", strings, {"CompanyName": "quorvane", "FileDescription": "quorvane", "FileVersion": "0.1.1",
                            "ProductName": "quorvane", "ProductVersion": "0.1.1"})
expect("translation", translation, (0x0000, 0x04B0))

group = resource(14)
_, kind, count = struct.unpack_from("<HHH", group)
expect("icon group kind", kind, 1)
sizes = []
for i in range(count):
    w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
    sizes.append((w or 256, h or 256, bits))
    image = resource(3, icon_id)
    if not image.startswith(b"\x89PNG\r\n\x1a\n"):
        faults.append(f"icon {icon_id} is not stored as PNG")
    expect(f"icon {icon_id} size", len(image), size)
expect("icon group images", sizes, [(s, s, 32) for s in (16, 32, 48, 64, 128, 256)])

manifest = resource(24).decode("utf-8")
for needle in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"', 'publicKeyToken="6595b64144ccf1df"'):
    if needle not in manifest:
        faults.append(f"manifest lacks {needle}")

headers = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
if "(Windows GUI)" not in headers:
    faults.append("the executable is not a GUI-subsystem program")

for f in faults:
    print("FAULT:", f)
print("resources:", "ok" if not faults else f"{len(faults)} faults")
sys.exit(1 if faults else 0)

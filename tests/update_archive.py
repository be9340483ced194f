"""Builds test archives for the update tests, hostile ones included.

usage: update_archive.py OUT LAYOUT_JSON
LAYOUT: {"format": "tar.gz" | "zip", "tree": DIR, "arcname": NAME, "entries": [ENTRY...]}
ENTRY: {"name": ..., "type": "file"|"dir"|"symlink"|"hardlink"|"chr", "data": ..., "target": ...,
        "mode": int}
"tree" (tar only) adds a folder from disk first; entries follow in order, names exactly as given.
"""
import io
import json
import sys
import tarfile
import zipfile


def tar(out, layout):
    with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
        if layout.get("tree"):
            t.add(layout["tree"], arcname=layout["arcname"])
        for e in layout.get("entries", []):
            info = tarfile.TarInfo(e["name"])
            kind = e.get("type", "file")
            data = e.get("data", "").encode()
            info.mode = e.get("mode", 0o755 if kind == "dir" else 0o644)
            if kind == "file":
                info.size = len(data)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, e["target"]
            elif kind == "hardlink":
                info.type, info.linkname = tarfile.LNKTYPE, e["target"]
            elif kind == "chr":
                info.type, info.devmajor, info.devminor = tarfile.CHRTYPE, 1, 3
            t.addfile(info, io.BytesIO(data) if kind == "file" else None)


def zip_(out, layout):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in layout.get("entries", []):
            info = zipfile.ZipInfo(e["name"])
            if e.get("type") == "symlink":
                info.external_attr = 0o120777 << 16
                z.writestr(info, e["target"])
            elif e.get("type") == "dir":
                info.external_attr = (0o040755 << 16) | 0x10
                z.writestr(info, "")
            else:
                info.external_attr = (0o100000 | e.get("mode", 0o644)) << 16
                z.writestr(info, e.get("data", ""))


if __name__ == "__main__":
    out, layout = sys.argv[1], json.loads(sys.argv[2])
    (zip_ if layout.get("format") == "zip" else tar)(out, layout)

"""The built bundle carries what it runs: every ELF file's libraries, the interpreter's own
standard library, and nothing that names the folder it was built in."""
import os
import shutil
import subprocess
import tempfile
import unittest

import bundle_paths
from hidden_system import bundle_libs


class BundleFiles(unittest.TestCase):
    bundle = bundle_paths.BUNDLE

    def test_every_needed_library_is_in_the_bundle_or_on_the_base_list(self):
        self.assertEqual(bundle_libs.problems(self.bundle), [])

    def test_the_walk_sees_a_library_missing_from_the_bundle(self):
        # The check itself, on a copy that lost one library the launcher needs.
        with tempfile.TemporaryDirectory() as scratch:
            copy = os.path.join(scratch, "oarly.app")
            shutil.copytree(self.bundle, copy, symlinks=True)
            os.remove(os.path.join(copy, "Contents/Frameworks/libQt6Core.so.6"))
            lines = bundle_libs.problems(copy)
            self.assertTrue(any("Contents/MacOS/oarly: libQt6Core.so.6 not found" in line
                                for line in lines), lines)

    def test_the_layout_of_the_libraries_and_plugins(self):
        contents = os.path.join(self.bundle, "Contents")
        for relative in ("Frameworks/libQt6Core.so.6", "Frameworks/libQt6Svg.so.6",
                         "Frameworks/libssl.so.3", "PlugIns/platforms/libqxcb.so",
                         "PlugIns/platforms/libqwayland-generic.so",
                         "PlugIns/platforms/libqoffscreen.so", "PlugIns/imageformats/libqsvg.so",
                         "PlugIns/iconengines/libqsvgicon.so", "MacOS/qt.conf",
                         "Resources/python/lib/libsqlite3.so.0"):
            self.assertTrue(os.path.isfile(os.path.join(contents, relative)), relative)

    def test_no_file_names_the_build_or_source_folder(self):
        needles = {bundle_paths.BUILD.encode(), bundle_paths.SOURCE.encode()}
        found = []
        for folder, _, names in os.walk(self.bundle):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    target = os.readlink(path)
                    data = target.encode()
                else:
                    with open(path, "rb") as f:
                        data = f.read()
                found += [path for n in needles if n in data]
        self.assertEqual(found, [])

    def test_no_link_leads_out_of_the_bundle(self):
        root = os.path.realpath(self.bundle)
        outside = []
        for folder, dirs, names in os.walk(self.bundle):
            for name in dirs + names:
                path = os.path.join(folder, name)
                if os.path.islink(path) and not os.path.realpath(path).startswith(root + "/"):
                    outside.append(path)
        self.assertEqual(outside, [])

    def test_python_leaves_out_what_no_hub_can_use(self):
        python = os.path.join(self.bundle, "Contents/Resources/python")
        stdlib = os.path.join(python, "lib/python3.11")
        self.assertFalse(os.path.exists(os.path.join(python, "pyvenv.cfg")))
        self.assertTrue(os.path.isfile(os.path.join(stdlib, "os.py")))
        for absent in ("test", "idlelib", "tkinter", "ensurepip", "sqlite3/test",
                       "unittest/test", "sitecustomize.py"):
            self.assertFalse(os.path.exists(os.path.join(stdlib, absent)), absent)
        caches = [os.path.join(f, n) for f, d, names in os.walk(python) for n in d + names
                  if n == "__pycache__" or n.endswith(".pyc")]
        self.assertEqual(caches, [])
        self.assertEqual([n for n in os.listdir(os.path.join(stdlib, "lib-dynload"))
                          if n.startswith(("_test", "_tkinter"))], [])


if __name__ == "__main__":
    unittest.main()

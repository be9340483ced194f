"""Where the built bundle is; set by ctest, defaults for a run by hand from the source folder."""
import os

SOURCE = os.path.realpath(os.environ.get("OARLY_SOURCE_DIR") or
                          os.path.join(os.path.dirname(os.path.abspath(__file__)), "../.."))
BUILD = os.path.realpath(os.environ.get("OARLY_BUILD_DIR") or os.path.join(SOURCE, "build"))
BUNDLE = os.path.join(BUILD, "oarly.app")
ARTIFACTS = os.environ.get("OARLY_ARTIFACTS") or os.path.join(BUILD, "artifacts")

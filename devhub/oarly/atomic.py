"""Files that are never seen half-written: written beside their final name, then renamed."""

import contextlib
import os
import tempfile


@contextlib.contextmanager
def replacing(path, prefix=".tmp-", suffix="", mode=None):
    """Yield a temporary path in `path`'s folder; on success it replaces `path`, on any
    failure it is removed and `path` is left as it was."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=prefix, suffix=suffix, dir=folder)
    try:
        if mode is not None:
            os.fchmod(fd, mode)
        os.close(fd)
        yield tmp
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise

"""What a power cut can leave of a folder, from the system calls a real
program made in it.

A traced run (strace) is read into the calls that touch one folder: files
created, written and synced, renames and removals, syncs of the folder.
For each point at which the program could be cut off, `crash_states`
builds every state the disk may hold afterwards, under the rules a file
system is allowed to play by:

- a file's bytes are on the disk only up to its last fsync; of what was
  written after it, all may be lost (the file is as it was at that fsync,
  or empty if it was never synced), all may be kept, or a torn part (half
  of it, at an odd length);
- an entry made, renamed or removed in the folder is on the disk once the
  folder itself was synced after it; until then any of those changes may
  or may not have reached the disk, each independently of the others.

A state is a dict name -> FileData (the folder's regular files): their
bytes, with the permission bits the disk holds as `mode` (None when the
trace does not say).
"""
import itertools
import re
import subprocess

STRACE_CALLS = ("openat,open,creat,write,pwrite64,lseek,fsync,fdatasync,rename,renameat,"
                "renameat2,unlink,unlinkat,close,ftruncate,fchmod")

_LINE = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(?:<([^>]*)>)?")
_HEX = re.compile(r"(?:\\x[0-9a-f]{2})+")


class FileData(bytes):
    mode = None


def _file_data(data, mode):
    out = FileData(data)
    out.mode = mode
    return out


def trace(command, log, **kwargs):
    """Runs `command` under strace, every string hex-escaped, every
    descriptor followed by its path. Returns the completed process."""
    strace = ["strace", "-f", "-qq", "-y", "-xx", "-s", "16777216", "-e", "signal=none",
              "-e", "trace=" + STRACE_CALLS, "-o", log]
    return subprocess.run(strace + list(command), **kwargs)


def _unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


def _split_args(text):
    """Top-level arguments: strings and paths are hex-escaped, so the only
    commas are separators (flag lists use |)."""
    out, depth, current = [], 0, ""
    for ch in text:
        if ch in "<[{":
            depth += 1
        elif ch in ">]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        out.append(current.strip())
    return out


def _fd(arg):
    """(number, path) of an argument such as 3<\\x2f...> or AT_FDCWD<...>."""
    m = re.match(r"^(-?\d+|AT_FDCWD)<((?:\\x[0-9a-f]{2})*)>", arg)
    if not m:
        return None, None
    return m.group(1), _unhex(m.group(2)).decode(errors="replace")


def _string(arg):
    m = re.match(r'^"((?:\\x[0-9a-f]{2})*)"', arg)
    return _unhex(m.group(1)) if m else None


def _path_at(dir_arg, name_arg):
    name = _string(name_arg).decode(errors="replace")
    if name.startswith("/"):
        return name
    _, base = _fd(dir_arg)
    return (base or "") + "/" + name


class Calls:
    """The calls of a trace that touch the folder `folder` (its own
    entries, not deeper), as events in order:
      ("create", name, inode) ("rename", a, b) ("unlink", name)
      ("write", inode, offset, bytes) ("truncate", inode, size)
      ("fsync", inode) ("dirsync",) ("chmod", inode, mode)
    Names in `ignored` (a lock file) are left out. `preexisting` is a dict
    name -> bytes of what the folder held before the trace began."""

    def __init__(self, log, folder, preexisting, ignored=()):
        self.folder = folder.rstrip("/")
        self.ignored = set(ignored)
        self.events = []
        self.initial = {}  # inode -> bytes
        self.initial_mode = {}  # inode -> mode
        self.start_names = {}  # name -> inode
        live = {}
        next_inode = itertools.count(1)
        for name, data in preexisting.items():
            inode = next(next_inode)
            self.initial[inode] = data
            self.start_names[name] = inode
            live[name] = inode
        fds = {}  # fd -> [inode, position]
        with open(log, encoding="ascii", errors="replace") as f:
            for line in f:
                m = _LINE.match(line)
                if not m:
                    continue
                call, args, result = m.group(2), _split_args(m.group(3)), m.group(4)
                ok = result != "?" and int(result) >= 0
                if not ok:
                    continue
                if call in ("openat", "open", "creat"):
                    path = _path_at(args[0], args[1]) if call == "openat" else \
                        _path_at("AT_FDCWD<>", args[0])
                    name = self._own(path)
                    flags = args[2] if call == "openat" else (args[1] if len(args) > 1 else "")
                    if path.rstrip("/") == self.folder:
                        fds[result] = ["dir", 0]
                        continue
                    if name is None:
                        continue
                    if name not in live:
                        if "O_CREAT" not in flags and call != "creat":
                            continue
                        live[name] = next(next_inode)
                        mode_arg = args[3] if call == "openat" and len(args) > 3 else ""
                        if re.fullmatch(r"0[0-7]*", mode_arg):
                            self.initial_mode[live[name]] = int(mode_arg, 8)
                        self.events.append(("create", name, live[name]))
                    elif "O_TRUNC" in flags or call == "creat":
                        self.events.append(("truncate", live[name], 0))
                    fds[result] = [live[name], 0]
                elif call in ("write", "pwrite64"):
                    num, _ = _fd(args[0])
                    if num not in fds or fds[num][0] == "dir":
                        continue
                    data = _string(args[1])[:int(result)]
                    at = int(args[3]) if call == "pwrite64" else fds[num][1]
                    self.events.append(("write", fds[num][0], at, data))
                    if call == "write":
                        fds[num][1] = at + len(data)
                elif call == "lseek":
                    num, _ = _fd(args[0])
                    if num in fds:
                        fds[num][1] = int(result)
                elif call == "fchmod":
                    num, _ = _fd(args[0])
                    if num in fds and fds[num][0] != "dir":
                        self.events.append(("chmod", fds[num][0], int(args[1], 8)))
                elif call == "ftruncate":
                    num, _ = _fd(args[0])
                    if num in fds and fds[num][0] != "dir":
                        self.events.append(("truncate", fds[num][0], int(args[1])))
                elif call in ("fsync", "fdatasync"):
                    num, path = _fd(args[0])
                    if num in fds:
                        if fds[num][0] == "dir":
                            self.events.append(("dirsync",))
                        else:
                            self.events.append(("fsync", fds[num][0]))
                    elif path and path.rstrip("/") == self.folder:
                        self.events.append(("dirsync",))
                elif call == "close":
                    num, _ = _fd(args[0])
                    fds.pop(num, None)
                elif call in ("rename", "renameat", "renameat2"):
                    if call == "rename":
                        a, b = _path_at("AT_FDCWD<>", args[0]), _path_at("AT_FDCWD<>", args[1])
                    else:
                        a, b = _path_at(args[0], args[1]), _path_at(args[2], args[3])
                    na, nb = self._own(a), self._own(b)
                    if na is None or nb is None or na not in live:
                        continue
                    live[nb] = live.pop(na)
                    self.events.append(("rename", na, nb))
                elif call in ("unlink", "unlinkat"):
                    if call == "unlinkat" and "AT_REMOVEDIR" in (args[2] if len(args) > 2 else ""):
                        continue
                    path = _path_at(args[0], args[1]) if call == "unlinkat" else \
                        _path_at("AT_FDCWD<>", args[0])
                    name = self._own(path)
                    if name is None or name not in live:
                        continue
                    del live[name]
                    self.events.append(("unlink", name))

    def rebase(self, start):
        """Takes the folder as it stood after the first `start` events as
        already on the disk, and drops those events."""
        names = self.names_at(start)
        initial = {inode: self.content(inode, start, durable=False) for inode in names.values()}
        modes = {inode: self.content(inode, start, durable=False).mode for inode in names.values()}
        self.events = self.events[start:]
        self.start_names, self.initial = names, initial
        self.initial_mode.update(modes)

    def cut(self, end):
        """Drops the events from `end` on (what the program did afterwards
        is no part of the write under test)."""
        self.events = self.events[:end]

    def first(self, predicate):
        return next((i for i, e in enumerate(self.events) if predicate(e)), len(self.events))

    def _own(self, path):
        """The entry's name when `path` is directly inside the folder and
        not ignored."""
        parent, _, name = path.rstrip("/").rpartition("/")
        if parent != self.folder or name in self.ignored or name in ("", ".", ".."):
            return None
        return name

    def names_at(self, k):
        """The folder's entries after the first k events, as the program saw them."""
        names = dict(self.start_names)
        for event in self.events[:k]:
            _apply_entry(names, event)
        return names

    def content(self, inode, k, durable):
        """The inode's bytes after the first k events: all of them, or only
        what its last fsync within them put on the disk."""
        upto = k
        if durable:
            syncs = [i for i, e in enumerate(self.events[:k]) if e[0] == "fsync" and e[1] == inode]
            upto = syncs[-1] if syncs else -1
        mode = self.initial_mode.get(inode)
        if durable and upto < 0 and inode not in self.initial:
            return _file_data(b"", mode)
        data = bytearray(self.initial.get(inode, b""))
        for event in self.events[:max(upto, 0)]:
            if event[0] == "chmod" and event[1] == inode:
                mode = event[2]
            if event[0] == "write" and event[1] == inode:
                at, chunk = event[2], event[3]
                if len(data) < at:
                    data.extend(b"\0" * (at - len(data)))
                data[at:at + len(chunk)] = chunk
            elif event[0] == "truncate" and event[1] == inode:
                del data[event[2]:]
                data.extend(b"\0" * (event[2] - len(data)))
        return _file_data(bytes(data), mode)


def _apply_entry(names, event):
    kind = event[0]
    if kind == "create":
        names[event[1]] = event[2]
    elif kind == "rename" and event[1] in names:
        names[event[2]] = names.pop(event[1])
    elif kind == "unlink":
        names.pop(event[1], None)


def crash_points(calls):
    """The numbers of events after which a cut can leave something new on
    the disk: before the first, after each change of an entry, after each
    sync, and after the last."""
    points = [0]
    for i, event in enumerate(calls.events):
        if event[0] in ("create", "rename", "unlink", "fsync", "dirsync"):
            points.append(i + 1)
    points.append(len(calls.events))
    return sorted(set(points))


def crash_states(calls, max_pending=10):
    """Yields (k, description, state) for every crash point k and every
    choice of which unsynced entry changes reached the disk. States equal
    to one already given are left out."""
    seen = set()
    for k in crash_points(calls):
        events = calls.events[:k]
        synced = max((i + 1 for i, e in enumerate(events) if e[0] == "dirsync"), default=0)
        durable_names = dict(calls.start_names)
        for event in events[:synced]:
            _apply_entry(durable_names, event)
        pending = [e for e in events[synced:] if e[0] in ("create", "rename", "unlink")]
        if len(pending) > max_pending:
            raise RuntimeError(f"{len(pending)} entry changes without a sync of the folder")
        for mask in range(1 << len(pending)):
            names = dict(durable_names)
            chosen = [p for bit, p in enumerate(pending) if mask >> bit & 1]
            for event in chosen:
                _apply_entry(names, event)
            for data in ("lost", "torn", "kept"):
                state = {name: _unsynced(calls, inode, k, data) for name, inode in names.items()}
                # The same state before and after the program answered is
                # judged twice: once it answered, more is owed.
                key = (k == len(calls.events),
                       tuple(sorted((n, bytes(d), d.mode) for n, d in state.items())))
                if key in seen:
                    continue
                seen.add(key)
                left_out = [p for p in pending if p not in chosen]
                what = f"cut after event {k}/{len(calls.events)}, unsynced data {data}"
                if left_out:
                    what += ", lost: " + ", ".join(" ".join(map(str, p[:3])) for p in left_out)
                yield k, what, state


def _unsynced(calls, inode, k, data):
    """The inode's bytes after a cut at k, its unsynced writes lost, kept or
    torn."""
    durable = calls.content(inode, k, durable=True)
    if data == "lost":
        return durable
    written = calls.content(inode, k, durable=False)
    if data == "kept" or written == durable:
        return _file_data(written, durable.mode)
    common = 0
    while common < min(len(durable), len(written)) and durable[common] == written[common]:
        common += 1
    cut = common + (len(written) - common) // 2
    cut |= 1  # a torn write ends anywhere, also inside a sample
    return _file_data(written[:min(cut, len(written))], durable.mode)


def describe(calls):
    """The events, one a line, data shown by its length."""
    lines = []
    for i, e in enumerate(calls.events):
        if e[0] == "write":
            lines.append(f"{i + 1:4} write inode {e[1]} at {e[2]}: {len(e[3])} bytes")
        else:
            lines.append(f"{i + 1:4} " + " ".join(map(str, e)))
    return "\n".join(lines)


def renamed_paths(line):
    """The two paths of a traced rename line, or none."""
    m = _LINE.match(line)
    if not m or not m.group(2).startswith("rename"):
        return []
    args = _split_args(m.group(3))
    if m.group(2) == "rename":
        return [_path_at("AT_FDCWD<>", args[0]), _path_at("AT_FDCWD<>", args[1])]
    return [_path_at(args[0], args[1]), _path_at(args[2], args[3])]

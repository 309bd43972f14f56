#!/usr/bin/python3
"""Private JACK servers for the tests, and JACK's registry of servers.

JACK keeps at most 8 servers a machine in a shared registry, and a server that dies by
SIGKILL keeps its slot until a server of the same name starts again; eight such slots and no
JACK server starts on the machine at all. ctest ends a test that runs past its limit by
killing every process below it with SIGKILL, and a guard that kills its child's process group
does the same, so a server must not be a descendant of the test: this keeper starts it
detached (its own session, adopted by init) and ends it with SIGTERM as soon as the test
process it watches is gone, however that process ended.

  jack_keeper.py start WATCH_PID LOG -- jackd ARGS...
      starts the server, prints its pid and returns at once; the server is ended with
      SIGTERM (and waited for) when WATCH_PID ends. LOG takes the server's output. A server
      still running 20 s after SIGTERM (hung on a client that died mid-cycle) is killed and
      its slot freed.
  jack_keeper.py slots      the registry's slots, one line each: pid, alive or dead, name
  jack_keeper.py reclaim    frees the slots of dead test servers (named qvtest-...) by starting
                            a server of the same name, which takes the slot over, and ending it
  jack_keeper.py check      exits 1, naming them, when a dead test server still holds a slot
  jack_keeper.py heal       makes JACK's metadata store anew when it is half-made and no
                            process holds it (see heal_store)
"""
import os
import select
import signal
import subprocess
import sys
import time

REGISTRY = "/dev/shm/jack-shm-registry"
MAGIC = b"JACK"[::-1]  # the header's first word, 'JACK' as a little-endian integer
SERVERS_AT = 24  # past magic, protocol, type, size, header and entry lengths
SLOTS = 8
SLOT_SIZE = 264  # pid (4 bytes) and a name of 257 bytes, aligned to 4
TEST_PREFIX = "qvtest-"
# How long a server has to end after SIGTERM before it counts as hung.
HUNG_SECONDS = 20


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie has ended: its slot is as good as free once its parent reaps it.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def slots():
    """(pid, alive, name) of each taken slot; [] without a registry."""
    try:
        with open(REGISTRY, "rb") as f:
            data = f.read(SERVERS_AT + SLOTS * SLOT_SIZE)
    except OSError:
        return []
    if len(data) < SERVERS_AT + SLOTS * SLOT_SIZE or data[:4] != MAGIC:
        return []
    out = []
    for i in range(SLOTS):
        entry = data[SERVERS_AT + i * SLOT_SIZE: SERVERS_AT + (i + 1) * SLOT_SIZE]
        pid = int.from_bytes(entry[:4], "little", signed=True)
        if pid <= 0:
            continue
        name = entry[4:].split(b"\0", 1)[0].decode("utf-8", "replace")
        # JACK keeps the server's name as "jack-UID:NAME:".
        if name.startswith("jack-") and name.count(":") >= 2:
            name = name.split(":", 1)[1].rsplit(":", 1)[0]
        out.append((pid, alive(pid), name))
    return out


def describe():
    taken = slots()
    if not taken:
        return "JACK's registry has no taken slot"
    return "JACK's registry: " + ", ".join("%s (pid %d, %s)" % (n, p, "alive" if a else "dead")
                                           for p, a, n in taken)


def start(watch, log, command):
    """Starts `command` detached; answers its pid once it runs."""
    r, w = os.pipe()
    first = os.fork()
    if first == 0:
        os.close(r)
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        # Nothing of the caller's is held open (a test's output pipe would keep its reader
        # waiting for the keeper).
        w2 = os.dup2(w, 3) if w != 3 else 3
        os.closerange(4, 1 << 16)
        _keep(watch, log, command, w2)
        os._exit(0)
    os.close(w)
    os.waitpid(first, 0)
    with os.fdopen(r) as f:
        text = f.read().strip()
    if not text.isdigit():
        raise RuntimeError("the JACK keeper could not start %s: %s" % (command[0], text or "no answer"))
    return int(text)


def _keep(watch, log, command, answer):
    null = os.open(os.devnull, os.O_RDWR)
    try:
        watched = os.pidfd_open(watch)
    except OSError as e:
        os.write(answer, ("the test process %d is gone (%s)" % (watch, e)).encode())
        os._exit(1)
    out = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644) if log else null
    server = os.fork()
    if server == 0:
        os.dup2(null, 0)
        os.dup2(out, 1)
        os.dup2(out, 2)
        os.closerange(3, 1 << 16)
        try:
            os.execvp(command[0], command)
        finally:
            os._exit(127)
    os.write(answer, b"%d\n" % server)
    os.close(answer)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    while True:
        ready, _, _ = select.select([watched], [], [], 0.2)
        if os.waitpid(server, os.WNOHANG)[0] == server:
            # A server that ended on its own (one starved at its start and then crashed) may
            # keep its slot: freed, as after a kill below.
            reclaim(quiet=True, names=[_server_name(command)])
            return
        if ready:
            os.kill(server, signal.SIGTERM)  # SIGKILL only as below: a killed server keeps its slot
            if not _ended_within(server, HUNG_SECONDS):
                # A client that died in the middle of a cycle (a crashed test) can leave the
                # server waiting for that cycle for ever, its shutdown too: it is killed, and the
                # slot it keeps is then freed by a server of the same name, ended with SIGTERM.
                os.kill(server, signal.SIGKILL)
                os.waitpid(server, 0)
            # A server that crashed on the way out keeps its slot as a killed one does.
            reclaim(quiet=True, names=[_server_name(command)])
            return


def _ended_within(pid, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if os.waitpid(pid, os.WNOHANG)[0] == pid:
            return True
        time.sleep(0.05)
    return False


def _server_name(command):
    """The -n NAME of a jackd command line."""
    for i, a in enumerate(command[:-1]):
        if a in ("-n", "--name"):
            return command[i + 1]
    return ""


def reclaim(quiet=False, names=None):
    """Frees the slots of dead test servers (of those `names` only, if given); answers the names
    freed."""
    freed = []
    for pid, is_alive, name in slots():
        if is_alive or not name.startswith(TEST_PREFIX) or (names is not None and name not in names):
            continue
        # A server of the same name takes the dead one's slot over; SIGTERM gives it back.
        p = subprocess.Popen(["jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + 20
        while time.time() < end and p.poll() is None and any(n == name and p_ == pid for p_, _, n in slots()):
            time.sleep(0.05)
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
            try:
                p.wait(30)
            except subprocess.TimeoutExpired:
                pass
        freed.append(name)
    if freed and not quiet:
        print("freed the slots of dead test servers: " + ", ".join(freed))
    return freed


# libjack's metadata store: a Berkeley DB environment shared by every JACK client and server of
# the user. A process that dies while it makes the store (SIGKILL, a crash) leaves a region
# file of 0 bytes, and every JACK client after it waits 18 s ("BDB1546 unable to join the
# environment") and goes on without the store, until the store is made anew. A JACK server that
# ends cleanly removes the store; a client that finds none makes it.
STORE = "/dev/shm/jack_db-%d" % os.getuid()
STORE_FILES = ("__db.001", "__db.002", "__db.003", "metadata.db")


def _store_ids(store):
    ids, empty = {}, []
    for name in STORE_FILES:
        path = os.path.join(store, name)
        try:
            st = os.stat(path)
        except OSError:
            continue
        ids[(st.st_dev, st.st_ino)] = path
        if name.startswith("__db.") and st.st_size == 0:
            empty.append(name)
    return ids, empty


def store_holders(store=STORE):
    """The live processes that have a file of the store open or mapped (by device and inode,
    so that a process with a /dev/shm of its own does not count)."""
    ids, _ = _store_ids(store)
    holders = set()
    if not ids:
        return holders
    me = os.getpid()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == me:
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                try:
                    st = os.stat("/proc/%s/fd/%s" % (pid, fd))
                except OSError:
                    continue
                if (st.st_dev, st.st_ino) in ids:
                    holders.add(int(pid))
            with open("/proc/%s/maps" % pid) as f:
                for line in f:
                    parts = line.split(None, 5)
                    if len(parts) < 5 or parts[4] == "0":
                        continue
                    major, minor = parts[3].split(":")
                    if (os.makedev(int(major, 16), int(minor, 16)), int(parts[4])) in ids:
                        holders.add(int(pid))
                        break
        except (OSError, ValueError):
            continue
    return {p for p in holders if alive(p)}


def store_state(store=STORE):
    """'absent', 'whole', or 'half-made: ...' naming the empty region files."""
    ids, empty = _store_ids(store)
    if not ids:
        return "absent"
    return "half-made: %s of 0 bytes" % ", ".join(empty) if empty else "whole"


def heal_store(store=STORE, quiet=False):
    """Removes a half-made store that no live process holds (as a JACK server that ends cleanly
    does), so that the next JACK client makes it anew instead of waiting 18 s. A store that a
    process holds is left alone: a region file is empty for a moment while its maker grows it,
    and a client waiting to join opens it now and then; it is looked at again for a second.
    Answers what was done."""
    for attempt in range(10):
        state = store_state(store)
        if not state.startswith("half-made"):
            return ""
        holders = store_holders(store)
        if not holders:
            break
        time.sleep(0.1)
    else:
        return "JACK's metadata store %s is %s, held by %s: left alone" % (
            store, state, ", ".join(map(str, sorted(holders))))
    for name in STORE_FILES:
        try:
            os.unlink(os.path.join(store, name))
        except FileNotFoundError:
            pass
    try:
        os.rmdir(store)
    except OSError:
        pass
    said = "JACK's metadata store %s was %s and held by no process: removed, to be made anew" % (store, state)
    if not quiet:
        print(said, flush=True)
    return said


def main(argv):
    if len(argv) >= 5 and argv[0] == "start" and argv[3] == "--":
        print(start(int(argv[1]), argv[2], argv[4:]), flush=True)
        return 0
    if argv == ["slots"]:
        for pid, is_alive, name in slots():
            print(pid, "alive" if is_alive else "dead", name)
        return 0
    if argv == ["heal"]:
        heal_store()
        return 0
    if argv == ["reclaim"]:
        heal_store()
        reclaim()
        print(describe())
        return 0
    if argv == ["check"]:
        dead = [n for _, a, n in slots() if not a and n.startswith(TEST_PREFIX)]
        print(describe())
        if dead:
            print("FAIL: dead test servers hold JACK registry slots: " + ", ".join(dead))
            return 1
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

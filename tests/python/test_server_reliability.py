"""Load and faults: four clients keep the server busy with mixed requests while a
fifth connects and disconnects over and over. Every request of the four gets its
frame, in order; the server's memory does not grow; nothing crashes."""

import io
import os
import random
import threading
import time

from PIL import Image

import brightfoldclient
from volumes import write_volume

CLIENTS = 4
REQUESTS = 200
# Requests sent before their frames are read: frames must come back in this order.
WINDOW = 5
# Memory is read when every client has had this many frames, and at the end.
CHECKPOINTS = (20, 110)
SESSIONS = 40
SESSION_CHECKPOINTS = (20, 30, SESSIONS)
MAX_GROWTH = 0.025
# Large blocks mapped and unmapped on their own, and few arenas: resident memory
# then follows live memory instead of what the allocator keeps for later, which
# under machine load swings by a tenth between readings.
STEADY_ALLOCATOR = {
    "GLIBC_TUNABLES": "glibc.malloc.mmap_threshold=65536:glibc.malloc.trim_threshold=262144:glibc.malloc.arena_max=2"
}
SIZES = [(32, 32), (48, 40), (64, 48), (40, 56), (24, 24)]


def mixed_commands(rng, step):
    """One request: a random edit, and at the start of each window a new resolution,
    which tells the frames of one window from those of the next."""
    width, height = SIZES[(step // WINDOW) % len(SIZES)]
    commands = [("SET_RESOLUTION", width, height)] if step % WINDOW == 0 else []
    kind = rng.randrange(6)
    if kind == 0:
        commands.append(("ORBIT_CAMERA", rng.uniform(-30, 30), rng.uniform(-20, 20)))
    elif kind == 1:
        commands += [("EYE", rng.uniform(-2, 2), rng.uniform(-2, 2), 3), ("TARGET", 0.5, 0.5, 0.25), ("UP", 0, 1, 0)]
    elif kind == 2:
        commands.append(("MAT_DIFFUSE", rng.randrange(3), rng.random(), rng.random(), rng.random(), 1.0))
    elif kind == 3:
        commands.append(("ENABLE_CHANNEL", rng.randrange(3), rng.randrange(2)))
    elif kind == 4:
        commands.append(("SET_WINDOW_LEVEL", rng.randrange(3), rng.uniform(0.1, 1), rng.uniform(0.1, 0.9)))
    else:
        commands += [("MAT_OPACITY", rng.randrange(3), rng.random()), ("DENSITY", rng.uniform(1, 50))]
    return commands, (width, height)


def steady_client(bf, volume, index, barrier, errors):
    rng = random.Random(index)
    try:
        with bf.connect(timeout=60) as server:
            server.render_frame([("LOAD_OME_TIF", volume), ("RENDER_ITERATIONS", 1)])
            step = 0
            while step < REQUESTS:
                expected = []
                for _ in range(min(WINDOW, REQUESTS - step)):
                    commands, size = mixed_commands(rng, step)
                    server.send(commands)
                    expected.append(size)
                    step += 1
                for size in expected:
                    frame = server.receive_frame()
                    got = Image.open(io.BytesIO(frame)).size
                    if got != size:
                        raise AssertionError(f"client {index}: frame {got}, expected {size} (out of order or lost)")
                if step in CHECKPOINTS:
                    # Paused while memory is read: the test waits on the barrier once
                    # when every client is here and once when it has read.
                    barrier.wait(600)
                    barrier.wait(120)
            # Still connected, so every memory reading sees the same four render threads.
            barrier.wait(600)
            barrier.wait(120)
    except BaseException as error:  # reported by the test thread
        errors.append(f"client {index}: {error!r}")
        barrier.abort()


def assert_no_growth(readings, what):
    """`readings` (KiB) at three points. A leak grows both stretches between them; a
    pool or cache that the driver or allocator takes once shows in one stretch only."""
    stretches = [later - earlier for earlier, later in zip(readings, readings[1:])]
    assert min(stretches) <= MAX_GROWTH * readings[0], f"RSS grew in every stretch {what}: {readings} KiB"


def churning_client(bf, stop, outcomes):
    while not stop.is_set():
        try:
            with bf.connect(timeout=10) as server:
                server.render_frame([("SET_RESOLUTION", 16, 16)], timeout=10)
                outcomes.append("served")
        except brightfoldclient.ReplyTimeout as error:
            outcomes.append(f"hang: {error}")
        except brightfoldclient.BrightfoldError:
            outcomes.append("refused")
        time.sleep(0.02)


def test_four_busy_clients_and_a_churning_fifth(start_server, tmp_path):
    volume = tmp_path / "cells.ome.tif"
    write_volume(volume, size=(32, 32, 16), channels=3)
    bf = start_server(env=STEADY_ALLOCATOR)
    idle_threads = bf.thread_count()

    errors = []
    barrier = threading.Barrier(CLIENTS + 1)
    clients = [
        threading.Thread(target=steady_client, args=(bf, str(volume), i, barrier, errors)) for i in range(CLIENTS)
    ]
    for thread in clients:
        thread.start()
    # The fifth starts once the four are in, so the four are never refused.
    assert bf.wait_for_log("Starting thread3...", 60)
    stop = threading.Event()
    outcomes = []
    churner = threading.Thread(target=churning_client, args=(bf, stop, outcomes))
    churner.start()

    rss_steady = []
    try:
        for reading in range(len(CHECKPOINTS) + 1):
            barrier.wait(600)
            rss_steady.append(bf.rss_kib())
            if reading == len(CHECKPOINTS):
                stop.set()
                churner.join(60)
            barrier.wait(120)
    except threading.BrokenBarrierError:
        pass
    stop.set()
    churner.join(60)
    for thread in clients:
        thread.join(600)
    assert not errors, "\n".join(errors)
    assert not any(thread.is_alive() for thread in clients)
    assert bf.alive()

    assert [o for o in outcomes if o.startswith("hang")] == []
    # While the four are connected every further client is turned away at once.
    assert outcomes and set(outcomes) == {"refused"}, outcomes[:10]
    assert bf.log_text().count("TOO MANY CONNECTIONS.") >= len(outcomes)

    # Still serving after the storm.
    with bf.connect() as server:
        assert Image.open(io.BytesIO(server.render_frame([("SET_RESOLUTION", 20, 20)]))).size == (20, 20)

    # Clients coming and going: each gets a fresh render thread and context.
    sanitized = bool(os.environ.get("BRIGHTFOLD_SANITIZED"))
    sessions = 10 if sanitized else SESSIONS
    rss_sessions = []
    assert bf.wait_for_threads(idle_threads), "the storm's render threads did not end"
    for session in range(sessions):
        with bf.connect() as server:
            server.render_frame([("LOAD_OME_TIF", str(volume)), ("SET_RESOLUTION", 32, 32)])
        # The render thread winds down after the disconnect. Under load it can outlive
        # the next connection, and two threads at once take memory one would not.
        assert bf.wait_for_threads(idle_threads), f"session {session}: the render thread did not end"
        if session + 1 in SESSION_CHECKPOINTS:
            rss_sessions.append(bf.rss_kib())

    if sanitized:
        # AddressSanitizer quarantines freed memory, so resident size says nothing here;
        # the sanitizer itself reports leaks and bad accesses of this run.
        return
    print(f"server RSS after {CHECKPOINTS + (REQUESTS,)} requests per client: {rss_steady} KiB")
    print(f"server RSS after {SESSION_CHECKPOINTS} sessions: {rss_sessions} KiB")
    assert_no_growth(rss_steady, f"over {REQUESTS} requests per client")
    assert_no_growth(rss_sessions, f"over {SESSIONS} sessions")

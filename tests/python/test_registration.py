"""register_files blocks that close out of order, on other threads or through exceptions: each
task and thread reads exactly the files of its own innermost open block, and no registration is
left pointing at a table that was let go (run against the ASan library, such a table shows as a
use after free)."""

import asyncio
import errno
import gc
import threading

import pytest

import kavro

FRAMES = 52725


def reads(name):
    """The number of samples read from name, or the errno of the failure."""
    try:
        return len(kavro.read(name)[0])
    except kavro.KavroError as error:
        return error.errno


def test_asyncio_tasks_leaving_out_of_order(sample_bytes):
    seen = {}

    async def task(name, entered, leave):
        # Each block's bytes have no other reference: letting them go early would show.
        with kavro.register_files({name: bytes(bytearray(sample_bytes))}):
            entered.set()
            await leave.wait()
            seen[name] = (reads("a.wav"), reads("b.wav"))

    async def main():
        entered_a, entered_b, leave_a, leave_b = (asyncio.Event() for _ in range(4))
        a = asyncio.create_task(task("a.wav", entered_a, leave_a))
        await entered_a.wait()
        b = asyncio.create_task(task("b.wav", entered_b, leave_b))
        await entered_b.wait()
        leave_a.set()  # A, which entered first, leaves first
        await a
        gc.collect()
        leave_b.set()
        await b
        gc.collect()
        seen["after"] = (reads("a.wav"), reads("b.wav"))

    asyncio.run(main())
    assert seen == {"a.wav": (FRAMES, errno.ENOENT), "b.wav": (errno.ENOENT, FRAMES),
                    "after": (errno.ENOENT, errno.ENOENT)}


def test_a_task_sees_the_block_it_was_started_in(sample_bytes):
    async def main():
        with kavro.register_files({"outer.wav": sample_bytes}):
            inside = asyncio.create_task(asyncio.to_thread(reads, "outer.wav"))
            return reads("outer.wav"), await inside

    # to_thread carries the context to its worker thread as well.
    assert asyncio.run(main()) == (FRAMES, FRAMES)


def test_generator_closed_from_another_thread_leaves_that_threads_files(sample_bytes):
    def worker_files():
        with kavro.register_files({"worker.wav": bytes(bytearray(sample_bytes))}):
            yield reads("worker.wav")

    handed = {}

    def worker():
        generator = worker_files()
        handed["first"] = next(generator)
        handed["generator"] = generator
        started.set()
        closed.wait(30)
        handed["after close"] = reads("worker.wav")

    started, closed = threading.Event(), threading.Event()
    with kavro.register_files({"main.wav": sample_bytes}):
        thread = threading.Thread(target=worker)
        thread.start()
        assert started.wait(30)
        handed.pop("generator").close()  # its block's exit runs here, on the main thread
        gc.collect()
        closed.set()
        thread.join(30)
        assert (reads("main.wav"), reads("worker.wav")) == (FRAMES, errno.ENOENT)
    assert handed == {"first": FRAMES, "after close": errno.ENOENT}
    assert reads("main.wav") == errno.ENOENT


def test_a_block_left_on_another_thread_touches_neither_thread(sample_bytes):
    block = kavro.register_files({"elsewhere.wav": bytes(bytearray(sample_bytes))})
    result = {}

    def enter_here():
        block.__enter__()
        result["inside"] = reads("elsewhere.wav")

    with kavro.register_files({"main.wav": sample_bytes}):
        thread = threading.Thread(target=enter_here)
        thread.start()
        thread.join(30)
        block.__exit__(None, None, None)
        gc.collect()
        assert (reads("main.wav"), reads("elsewhere.wav")) == (FRAMES, errno.ENOENT)
    assert result == {"inside": FRAMES}


def test_nested_blocks_left_by_exceptions(sample_bytes):
    with kavro.register_files({"outer.wav": sample_bytes}):
        with pytest.raises(KeyError):
            with kavro.register_files({"inner.wav": bytes(bytearray(sample_bytes))}):
                assert reads("inner.wav") == FRAMES
                raise KeyError("inner")
        gc.collect()
        assert (reads("outer.wav"), reads("inner.wav")) == (FRAMES, errno.ENOENT)
        with pytest.raises(ZeroDivisionError):
            with kavro.register_files({"a.wav": sample_bytes}):
                with kavro.register_files({"b.wav": sample_bytes}):
                    1 / 0
        assert (reads("outer.wav"), reads("a.wav"), reads("b.wav")) == (
            FRAMES, errno.ENOENT, errno.ENOENT)
    assert reads("outer.wav") == errno.ENOENT


def test_blocks_left_in_the_order_they_were_entered(sample_bytes):
    # Entered A then B in one context, left A then B (an ExitStack misused, say): B's files stay
    # until B leaves, and then nothing of A's comes back.
    a = kavro.register_files({"a.wav": bytes(bytearray(sample_bytes))})
    b = kavro.register_files({"b.wav": bytes(bytearray(sample_bytes))})
    a.__enter__()
    b.__enter__()
    a.__exit__(None, None, None)
    gc.collect()
    assert (reads("a.wav"), reads("b.wav")) == (errno.ENOENT, FRAMES)
    b.__exit__(None, None, None)
    gc.collect()
    assert (reads("a.wav"), reads("b.wav")) == (errno.ENOENT, errno.ENOENT)


def test_threads_reading_their_own_blocks_at_once(sample_bytes):
    failures = []

    def worker(index):
        name = f"t{index}.wav"
        for _ in range(30):
            with kavro.register_files({name: bytes(bytearray(sample_bytes))}):
                if reads(name) != FRAMES or reads(f"t{(index + 1) % 4}.wav") != errno.ENOENT:
                    failures.append(index)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert failures == []

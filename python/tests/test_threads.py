"""Objects belong to the thread that created them: other threads get WrongThreadError, and a
reference dropped in another thread is released in the object's own thread."""

import gc
import threading

import pytest

import zq_data as z


def in_thread(f):
    """f() run in a new thread; its result, or the exception it raised."""
    box = []

    def run():
        try:
            box.append(f())
        except BaseException as e:  # noqa: B902 - handed back to the test
            box.append(e)

    t = threading.Thread(target=run)
    t.start()
    t.join()
    return box[0]


@pytest.mark.parametrize(
    "use",
    [
        lambda d, mine: d.to_python(),
        lambda d, mine: d.Map.__setitem__("b", 2),
        lambda d, mine: d.encode(),
        lambda d, mine: d.size(),  # a member by name
        lambda d, mine: mine().IsEqual(d),  # as an argument of the thread's own object
        lambda d, mine: z.dumps(d, "json"),
    ],
)
def test_another_thread_is_refused(use):
    with z.Data({"a": 1}, format="json") as d:
        d.encode()  # its coding interface, once taken, is checked as well
        mine = []

        def other():
            mine.append(z.Data())
            try:
                return use(d, lambda: mine[0])
            finally:
                mine[0].release()

        err = in_thread(other)
        assert isinstance(err, z.WrongThreadError), err
        assert err.hresult == z._constants.RPC_E_WRONG_THREAD
        assert d.to_python() == {"a": 1}  # its own thread goes on using it


def test_values_cross_threads_as_bytes_and_python_values():
    with z.Data({"a": [1, "x"]}, format="ben") as d:
        blob, tree = d.encode(), d.to_python()
    assert in_thread(lambda: z.loads(blob, "ben")) == tree
    assert in_thread(lambda: z.dumps(tree, "ben")) == blob


def test_references_dropped_elsewhere_are_released_by_their_thread(module):
    ready, drop = threading.Event(), threading.Event()
    box = {}
    seen = {}

    def owner():
        d = z.Data({"w": [1]})
        box["sub"] = d.Map["w"]
        box["d"] = d
        del d
        ready.set()
        drop.wait()
        seen["before"] = module.can_unload_now()  # still held: released only now
        seen["after"] = z.DllCanUnloadNow()

    t = threading.Thread(target=owner, daemon=True)
    t.start()
    ready.wait()
    try:
        box.clear()  # the last Python references go in this thread
        gc.collect()
        assert module.can_unload_now() == z.S_FALSE  # not released here
    finally:
        drop.set()
        t.join()
    assert (seen["before"], seen["after"]) == (z.S_FALSE, z.S_OK)


def test_references_of_an_ended_thread_are_released_by_any(module):
    kept = in_thread(lambda: (lambda d: (d, d.List[0]))(z.Data([[1]])))
    assert module.can_unload_now() == z.S_FALSE
    kept[1].release()  # explicitly, from here: deferred as well
    del kept
    gc.collect()
    assert z.DllCanUnloadNow() == z.S_OK

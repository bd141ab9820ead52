"""Sub-objects share their value with the parent and outlive it; the module counts them."""

import gc

import zq_data as z
from zq_data import Data


def test_sub_object_edits_the_parent_and_back():
    with Data() as d:
        a = d.Map["a"]
        a.Value = "new"
        assert d.Map["a"].Value == "new"
        d.Map["a"] = 5
        assert a.Value == 5
        a.Map["deep"] = [1, 2]  # the child becomes a map inside the parent
        assert d.to_python() == {"a": {"deep": [1, 2]}}
        a.release()


def test_sub_object_outlives_parent_and_erasure(module):
    d = Data({"a": {"b": "kept"}, "l": [1, 2]})
    a = d.Map["a"]
    second = d.List  # a view holds no reference of its own
    el = d.Map["l"].List[1]
    d.MapErase("a")
    assert a.to_python() == {"b": "kept"}
    del d, second
    gc.collect()
    assert module.can_unload_now() == z.S_FALSE  # the sub-objects keep the module busy
    assert a.Map["b"].Value == "kept" and el.Value == 2
    a.Map["b"] = "still editable"
    assert a.to_python() == {"b": "still editable"}
    del a, el


def test_get_value_of_a_container_is_the_object_itself():
    with Data([1]) as d:
        same = d.Value
        same.List[0] = 9
        assert d.to_python() == [9]
        same.release()


def test_stored_objects_are_copied_not_shared():
    with Data({"x": 1}) as src, Data() as d:
        d.Map["copy"] = src  # putref: a deep copy
        src.Map["x"] = 2
        assert d.to_python() == {"copy": {"x": 1}}
        d.MapInsert(0, "first", src)
        assert d.to_python() == {"first": {"x": 2}, "copy": {"x": 1}}


def test_list_item_type_is_shared():
    with Data() as d:
        item = d.ListItemType
        item.Value = z.Typed(z.VT_UI2, 7)
        d.Format = "bin"
        d.decode(b"\x02\x00\x00\x00\x01\x00\x02\x00")  # new elements copy the item type
        assert d.to_python() == [1, 2]
        assert d.List[0].IsEqual(z.Typed(z.VT_UI2, 1))
        item.release()


def test_module_lock_count(module):
    assert z.DllCanUnloadNow() == z.S_OK and z.can_unload_now()
    d = Data()
    assert z.DllCanUnloadNow() == z.S_FALSE and not z.can_unload_now()
    d.release()
    assert module.can_unload_now() == z.S_OK
    hr, factory = module.get_class_object()
    assert hr == z.S_OK and module.can_unload_now() == z.S_FALSE
    z._native.release(factory)
    assert module.can_unload_now() == z.S_OK
    assert module.lock_server(True) == z.S_OK
    assert module.can_unload_now() == z.S_FALSE
    assert module.lock_server(False) == z.S_OK
    assert module.can_unload_now() == z.S_OK


def test_other_class_identifier_is_refused(module):
    hr, ptr = module.get_class_object(clsid=z._native.IID_IDispatch)
    assert z._native.hresult_u32(hr) == z._constants.CLASS_E_CLASSNOTAVAILABLE and ptr is None

// Drives zq_data.dll from JScript through ActiveXObject: methods and plain properties (JScript
// cannot assign to a property that takes arguments). One line per check; the test compares
// the output with zq_data_object_js.expected.
function show(name, f) {
    var value;
    try {
        value = f();
    } catch (e) {
        value = "error " + ((e.number < 0 ? e.number + 0x100000000 : e.number).toString(16));
    }
    WScript.Echo(name + " = " + value);
}

var o = new ActiveXObject("Morvat.ZqData");
show("new Type", function () { return o.Type; });
show("new Format", function () { return o.Format; });
o.Value = "abc";
show("text Type", function () { return o.Type; });
show("text Size", function () { return o.Size; });
show("text Value", function () { return o.Value; });
show("IsEqual(abc)", function () { return o.IsEqual("abc"); });
show("IsEqual(abd)", function () { return o.IsEqual("abd"); });
// A number beyond 32 bits is a double, which the object does not take.
show("Value = 4000000000 refused", function () { o.Value = 4000000000; return "accepted"; });
o.Value = -1;
show("Value = -1 reads back unsigned", function () { return o.Value; });
show("Type = 0 refused", function () { o.Type = 0; return "accepted"; });
o.Type = 4;
show("retyped to map", function () { return o.Type; });

// Map through its methods; Map(key) reads a child.
o.MapInsert(0, "b", "two");
o.MapInsert(0, "a", 1);
show("Size", function () { return o.Size; });
show("MapGetKey(0)", function () { return o.MapGetKey(0); });
show("MapGetKey(1)", function () { return o.MapGetKey(1); });
show("Map(b)", function () { return o.Map("b").Value; });
show("MapIsKeyExist(a)", function () { return o.MapIsKeyExist("a"); });
show("MapInsert of a present key", function () { o.MapInsert(0, "a", 2); return "accepted"; });
var child = o.Map("b");
child.Value = "changed";
show("parent sees the child's change", function () { return o.Map("b").Value; });
o.MapErase("b");
show("after MapErase, Size", function () { return o.Size; });
show("after MapErase, the child", function () { return child.Value; });
o = null;
CollectGarbage();
show("after the parent is gone, the child", function () { return child.Value; });

// List through its methods.
var l = new ActiveXObject("Morvat.ZqData");
l.ListInsert(0, "x");
l.ListInsert(1, "y");
show("list Type", function () { return l.Type; });
show("List(1)", function () { return l.List(1).Value; });
l.ListErase(0);
show("after ListErase, List(0)", function () { return l.List(0).Value; });
show("ListErase(5)", function () { l.ListErase(5); return "accepted"; });
l.Clear();
show("Clear keeps the type", function () { return l.Type + " " + l.Size; });

// Format and the copy of another object.
var c = new ActiveXObject("Morvat.ZqData");
c.Format = 3;
show("Format", function () { return c.Format; });
show("Format = 6 refused", function () { c.Format = 6; return "accepted"; });
c.Value = l;
show("copy of another object", function () { return c.IsEqual(l) + " " + c.Type; });
show("done", function () { return "yes"; });

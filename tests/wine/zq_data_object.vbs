'' Drives zq_data.dll by ProgID and by name from VBScript, printing one line per check; the
' test compares the output with zq_data_object.expected. A call that fails unexpectedly
' prints its error code on a line of its own, and the check it belonged to is missing.
Option Explicit
On Error Resume Next

Dim o, p, c, l, a, b, key, v

Sub Show(name, value)
    If Err.Number <> 0 Then
        WScript.Echo "unexpected error " & Hex(Err.Number)
        Err.Clear
    End If
    WScript.Echo name & " = " & value
End Sub

' The HRESULT of the last call, in hexadecimal, then cleared.
Function LastError()
    LastError = Hex(Err.Number)
    Err.Clear
End Function

' ---- creation and the object core ----
Set o = CreateObject("Morvat.ZqData")
Show "new Type", o.Type
Show "new Size", o.Size
Show "new Format", o.Format
Show "new Flag(ALL)", o.Flag(4294967295)
Show "new Value is the object", TypeName(o.Value)
Set v = CreateObject("Morvat.ZqData.1")
Show "versioned ProgID Type", v.Type

o.Value = "abc"
Show "text Type", o.Type
Show "text Size", o.Size
Show "text Value", o.Value
o.Value = Chr(252)
Show "u-umlaut Size (UTF-8 bytes)", o.Size
Show "u-umlaut back", Asc(o.Value)
o.Value = CLng(-1)
Show "CLng(-1) Type", o.Type
Show "CLng(-1) reads back unsigned", o.Value
o.Value = -1
Show "-1 (a 16-bit integer) reads back", o.Value
o.Value = CByte(200)
Show "byte back", o.Value

o.Value = True
Show "put Value(True)", LastError()
o.Value = 1.5
Show "put Value(1.5)", LastError()
o.Value = Null
Show "put Value(Null)", LastError()
o.Type = 0
Show "put Type(0)", LastError()
Show "after refusals, Value", o.Value

' ---- Type and Clear ----
o.Value = "text"
o.Type = 3
Show "retyped to list: Type", o.Type
Show "retyped to list: Size", o.Size
o.Type = 4
Show "retyped to map: Type", o.Type
o.Value = 257
Show "IsEqual(CByte(1)) on 257", o.IsEqual(CByte(1))
Show "IsEqual(257)", o.IsEqual(257)
Show "IsEqual(258)", o.IsEqual(258)
Show "IsEqual(Empty)", o.IsEqual(Empty)
Show "IsEqual((itself)) by value", o.IsEqual((o))
' A variable passed by reference arrives as a reference to a variant, which is no object.
Show "IsEqual(itself) by reference", o.IsEqual(o)
o.Clear
Show "cleared INT: Type", o.Type
Show "cleared INT: Value", o.Value

' ---- map members ----
Set o = CreateObject("Morvat.ZqData")
o.Map("name") = "abc"
o.Map("port") = 8080
Show "map Type", o.Type
Show "map Size", o.Size
Show "Map(name)", o.Map("name").Value
Show "Map(port)", o.Map("port").Value
Show "MapGetKey(0)", o.MapGetKey(0)
Show "MapGetKey(1)", o.MapGetKey(1)
Show "MapIsKeyExist(name)", o.MapIsKeyExist("name")
Show "MapIsKeyExist(none)", o.MapIsKeyExist("none")
o.MapInsert 0, "first", "1st"
Show "MapInsert(0): key 0", o.MapGetKey(0)
' The key comes back through a BSTR out-parameter, which a script's variant cannot take.
key = ""
Set c = o.MapGetItem(2, key)
Show "MapGetItem(2) from a script", LastError()
o.MapErase "first"
Show "MapErase: Size", o.Size
Show "MapErase: key 0", o.MapGetKey(0)
o.MapErase "first"
Show "MapErase(missing)", LastError()
v = o.Map("")
Show "Map(empty key)", LastError()
v = o.MapGetKey(5)
Show "MapGetKey(5)", LastError()
o.MapInsert 9, "late", 1
Show "MapInsert(9)", LastError()

' A child is shared: a change through it is a change of the parent's entry.
Set c = o.Map("name")
c.Value = "changed"
Show "parent sees the child's change", o.Map("name").Value
o.Map("tree").Map("leaf") = "deep"
Show "nested Map", o.Map("tree").Map("leaf").Value
' A key outside ASCII is held in the ANSI code page and read back as the same character.
o.Map(Chr(252)) = 1
Show "key outside ASCII comes back", Asc(o.MapGetKey(3))
Show "and names its entry", o.Map(Chr(252)).Value

' A sub-object outlives its parent and the erasure of its entry.
Set p = CreateObject("Morvat.ZqData")
p.Map("a") = "kept"
p.Map("b") = "erased"
Set c = p.Map("a")
Set b = p.Map("b")
p.MapErase "b"
Show "after MapErase, the child", b.Value
Set p = Nothing
Show "after the parent is gone, the child", c.Value
c.Value = "still alive"
Show "the orphan takes new values", c.Value

' ---- list members ----
Set l = CreateObject("Morvat.ZqData")
l.List(2) = "x"
Show "list Type", l.Type
Show "list Size", l.Size
Show "List(2)", l.List(2).Value
Show "List(0) Type", l.List(0).Type
l.ListInsert 0, 7
Show "ListInsert(0): Size", l.Size
Show "ListInsert(0): List(0)", l.List(0).Value
l.ListErase 0
Show "ListErase(0): Size", l.Size
l.ListItemType = 5
Show "ListItemType", l.ListItemType.Value
l.ListErase 3
Show "ListErase(Size)", LastError()
l.ListInsert 9, 1
Show "ListInsert(Size + 6)", LastError()

' ---- copies and deep equality ----
Set a = CreateObject("Morvat.ZqData")
a.Map("k") = "v"
Set b = CreateObject("Morvat.ZqData")
' Set: a plain assignment would read the object's default value instead.
Set b.Value = a
Show "copy IsEqual", b.IsEqual((a))
a.Map("k") = "w"
Show "copy is independent", b.Map("k").Value
Show "after the change IsEqual", b.IsEqual((a))

' ---- format and flags ----
Set o = CreateObject("Morvat.ZqData")
o.Flag(4096) = True
Show "Flag(4096) set", o.Flag(4096)
Show "Flag(ALL) after set", o.Flag(4294967295)
o.Format = 1
Show "same Format keeps flags", o.Flag(4096)
o.Format = 3
Show "Format 3", o.Format
Show "new Format clears flags", o.Flag(4096)
o.Format = 256
Show "Format(256) uses the low 8 bits", o.Format
' The platform turns 1 into True on its way to the VARIANT_BOOL parameter.
o.Flag(2) = 1
Show "Flag(2) set with 1", o.Flag(2)
o.Flag(2) = False
Show "Flag(2) cleared", o.Flag(2)
o.Format = 6
Show "Format(6)", LastError()
Show "Format after the refusal", o.Format

' ---- coding: IZqSelfCoding is not on the script's dispatch ----
' A late-bound caller reaches IZqData only; the coding interface answers its own pointer.
v = o.Encode()
Show "Encode by name on IZqData", LastError()
Show "done", "yes"

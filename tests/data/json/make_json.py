# Writes the JSON fixtures with python3's json module, in compact form.
import json, sys
out = sys.argv[1]
compact = dict(separators=(",", ":"), ensure_ascii=False)

config = {
    "name": "sample service",
    "port": 8080,
    "max": 18446744073709551615,
    "zero": 0,
    "tags": ["alpha", "beta", ""],
    "limits": {"cpu": 4, "memory": 2048, "paths": ["/var/lib/app", "C:/data"]},
    "empty_list": [],
    "empty_map": {},
    "motto": "caf\u00e9 ol\u00e9 \u2713",
}
with open(out + "/python_compact.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(config, **compact))

records = [{"id": i, "label": "item %d" % i, "parts": [i, i * i, [i]]} for i in range(1, 4)]
with open(out + "/python_records.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(records, **compact))

# The same configuration as the indented form writes it: white space between tokens.
with open(out + "/python_indented.json", "w", encoding="utf-8", newline="") as f:
    f.write(json.dumps(config, indent=2, ensure_ascii=False))
    f.write("\n")

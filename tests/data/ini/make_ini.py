# Writes the INI fixtures with python3's configparser.
import configparser, sys
out = sys.argv[1]

c = configparser.ConfigParser()
c["DEFAULT"] = {"timeout": "30"}
c["server"] = {"host": "127.0.0.1", "port": "8080", "name": "main server"}
c["paths"] = {"root": "/var/lib/app", "empty": "", "motto": "caf\u00e9 ol\u00e9"}
c["paths"]["notes"] = "first line\nsecond line"
with open(out + "/configparser_default.ini", "w", encoding="utf-8", newline="") as f:
    c.write(f)

d = configparser.ConfigParser()
d.optionxform = str  # keep the case of keys
d["Window"] = {"Width": "640", "Height": "480", "Title": "Main window"}
d["Recent Files"] = {"File1": "C:\\docs\\a.txt", "File2": "/home/user/b.txt"}
with open(out + "/configparser_compact.ini", "w", encoding="utf-8", newline="") as f:
    d.write(f, space_around_delimiters=False)

# The same file as a writer on a system with CR LF line ends produces it.
with open(out + "/configparser_compact_crlf.ini", "w", encoding="utf-8", newline="\r\n") as f:
    d.write(f, space_around_delimiters=False)

#!/bin/sh
# Writes the torrent fixtures of two other torrent makers: transmission-create (Debian package
# transmission-cli 3.00) and python3-libtorrent 2.0.8 (a hybrid torrent, whose v2 part has
# binary and empty dictionary keys). Usage: sh make_peer_torrents.sh OUTPUT_DIR
set -e
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 300)" > payload.bin
transmission-create -o "$out/transmission.torrent" -t http://tracker.example.org/announce \
    -c "transmission sample" payload.bin > /dev/null

python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 600)" > data.bin
/usr/bin/python3 - "$out/libtorrent_hybrid.torrent" <<'PY'
import sys
import libtorrent as lt
fs = lt.file_storage()
lt.add_files(fs, "data.bin")
t = lt.create_torrent(fs, 16384)
t.add_tracker("http://tracker.example.org/announce")
t.set_creator("libtorrent sample")
t.set_comment("hybrid v1 and v2")
lt.set_piece_hashes(t, ".")
open(sys.argv[1], "wb").write(lt.bencode(t.generate()))
PY

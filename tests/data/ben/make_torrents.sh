#!/bin/sh
# Writes the torrent fixtures with mktorrent (Debian package mktorrent 1.1).
# Usage: sh make_torrents.sh OUTPUT_DIR
set -e
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Content with every byte value, so the piece hashes hold arbitrary bytes.
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) * 200)" > sample.bin
mktorrent -d -l 15 -a http://tracker.example.org:6969/announce \
    -c "single file sample" -o "$out/single_file.torrent" sample.bin

mkdir album
printf 'first track\n' > album/one.txt
mkdir album/disc2
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(255, -1, -1)) * 300)" > album/disc2/two.bin
mktorrent -l 16 -p -a http://a.example.org/announce -a http://b.example.org/announce,udp://c.example.org:80 \
    -w http://seed.example.org/album -s fixture -c "multi file sample" \
    -o "$out/multi_file.torrent" album

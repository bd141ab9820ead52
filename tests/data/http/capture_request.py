# Accepts one connection on 127.0.0.1, saves the raw request bytes, answers 204.
import socket, sys
out = sys.argv[1]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[2]))); s.listen(1)
c, _ = s.accept()
data = b""
c.settimeout(2)
try:
    while True:
        # read until head complete and body (Content-Length) present
        chunk = c.recv(65536)
        if not chunk: break
        data += chunk
        if b"\r\n\r\n" in data:
            head, _, body = data.partition(b"\r\n\r\n")
            n = 0
            for line in head.split(b"\r\n")[1:]:
                k, _, v = line.partition(b":")
                if k.lower() == b"content-length": n = int(v)
            if len(body) >= n: break
except socket.timeout:
    pass
open(out, "wb").write(data)
c.sendall(b"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"); c.close()

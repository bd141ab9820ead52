# Sends one raw request to 127.0.0.1:port and saves the raw response bytes.
import socket, sys
out, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
c = socket.create_connection(("127.0.0.1", port))
c.sendall(b"GET " + path.encode() + b" HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
data = b""
while True:
    chunk = c.recv(65536)
    if not chunk: break
    data += chunk
open(out, "wb").write(data)

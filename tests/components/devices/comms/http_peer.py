"""HTTP peer for the image download tests: serves PNG pictures made here (zlib and struct),
a 404, a response shorter than its announced length, one without a length, a redirect to
a file: URL, a slow picture, an endless body and one that stalls after its first bytes. Prints its port on the first line of standard output."""
import http.server
import socketserver
import struct
import sys
import time
import zlib


def png(w, h, rgb):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


BIG = png(40, 30, (255, 0, 0))
SMALL = png(2, 3, (0, 0, 255))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def body(self, data, length=True, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "image/png")
        if length:
            self.send_header("Content-Length", str(len(data) if length is True else length))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(sys.argv[1], "a") as f:
            f.write("%s %s\n" % (self.path, self.headers.get("Referer", "-")))
        if self.path == "/big.png":
            self.body(BIG)
        elif self.path == "/small.png":
            self.body(SMALL)
        elif self.path == "/nolength.png":
            self.body(SMALL, length=False)
        elif self.path == "/short.png":
            self.body(BIG[:50], length=len(BIG))
        elif self.path == "/text":
            self.body(b"no picture here")
        elif self.path == "/slow.png":
            time.sleep(1.0)
            self.body(BIG)
        elif self.path == "/endless":
            # A body without an end: until the client goes away.
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.end_headers()
            chunk = b"\0" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif self.path == "/stall":
            # A picture's first bytes, then nothing more while the connection stays open.
            self.send_response(200)
            self.send_header("Content-Type", "image/png")
            self.send_header("Content-Length", str(len(BIG)))
            self.end_headers()
            self.wfile.write(BIG[:40])
            self.wfile.flush()
            time.sleep(3600)
        elif self.path == "/tofile":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.end_headers()
        else:
            self.body(b"missing", status=404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


s = Server(("127.0.0.1", 0), Handler)
print(s.server_address[1], flush=True)
s.serve_forever()

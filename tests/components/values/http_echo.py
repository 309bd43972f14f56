#!/usr/bin/python3
"""A loopback HTTP server for the Http Post tests: prints its port, then one JSON line per
POST it receives (path, content type, user agent, body), and answers 200 with a short body."""
import http.server
import json
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n).decode("latin-1")
        print(json.dumps({"path": self.path, "type": self.headers.get("Content-Type"),
                          "agent": self.headers.get("User-Agent"), "body": body}), flush=True)
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.write(b"0123456789")

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()

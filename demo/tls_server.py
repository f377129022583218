"""A threading HTTPS server that does each TLS handshake in its connection's own thread.

Wrapping the listening socket instead does every handshake in the one thread that accepts, so a
client that connects and says nothing (a web engine's speculative connection, a program killed
while it connected) holds up every later connection until it goes away."""
import http.server
import socket
import ssl


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    handshake_seconds = 30  # a connection that has not finished its handshake by then is dropped

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def finish_request(self, request, client_address):
        request.settimeout(self.handshake_seconds)
        try:
            secure = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return
        secure.settimeout(None)
        try:
            self.RequestHandlerClass(secure, client_address, self)
        finally:
            try:
                secure.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            secure.close()


def tls_context(cert, key):
    """A server context with the certificate `cert` and its key `key`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context

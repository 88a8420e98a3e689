"""Device-side TCP services of the simulated phone, reached through `adb forward tcp:0 tcp:N`.

Each module in this folder that defines PORT and open_stream(device, stream) is loaded at start.
open_stream returns False to refuse the connection (nothing listens on the phone), else it owns
the stream: stream.write(bytes), stream.read(timeout) -> bytes | b"" (closed) | None (time-out),
stream.close(), stream.closed (threading.Event). It may return at once and serve on a thread.
"""
import importlib
import os
import pkgutil


def load():
    services = {}
    here = os.path.dirname(__file__)
    for info in pkgutil.iter_modules([here]):
        module = importlib.import_module("%s.%s" % (__name__, info.name))
        port = getattr(module, "PORT", None)
        if port is not None and hasattr(module, "open_stream"):
            services[int(port)] = module
    return services

"""The phone overlay's link on port 28900: one reply line per received line.

It listens while `am start-foreground-service -n com.tavrin.overlay/.OverlayService` has started
the service (and until `am stopservice`). Every line received is kept (control op
"overlay_lines"); the reply is "OK", or {"ok":true,"command":{...}} when a request of the
tester was queued with {"op":"overlay_command","id":"x","action":"start"}. Knob
{"op":"set","overlay_reply":"ok"|"silent"|"garbage"|"not_ok"} breaks the replies.
"""
import json
import threading

PORT = 28900
SERVICE = "com.tavrin.overlay/.OverlayService"
MAX_KEPT_LINES = 1000


def open_stream(device, stream):
    if not device.service_running(SERVICE):
        return False
    threading.Thread(target=serve, args=(device, stream), daemon=True).start()
    return True


def serve(device, stream):
    pending = b""
    while not stream.closed.is_set():
        if not device.service_running(SERVICE):
            break
        data = stream.read(timeout=0.2)
        if data is None:
            continue
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            with device.lock:
                device.overlay_lines.append(line.decode("utf-8", "replace"))
                del device.overlay_lines[:-MAX_KEPT_LINES]
                command = device.overlay_commands.pop(0) if device.overlay_commands else None
                mode = device.local.get("overlay_reply", "ok")
            if mode == "silent":
                continue
            if mode == "garbage":
                reply = b"OK?? not json\n"
            elif mode == "not_ok":
                reply = b'{"ok":false}\n'
            elif command:
                reply = (json.dumps({"ok": True, "command": command}) + "\n").encode()
            else:
                reply = b"OK\n"
            if not stream.write(reply):
                return
    stream.close()

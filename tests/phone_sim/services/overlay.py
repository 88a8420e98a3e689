"""The phone overlay's link on port 28900: one reply line per received line.

It listens while `am start-foreground-service -n com.tavrin.overlay/.OverlayService` has started
the service (and until `am stopservice`). Every line received is kept (control op
"overlay_lines"); the reply is "OK", or {"ok":true,"command":{...}} when a request of the
tester was queued with {"op":"overlay_command","id":"x","action":"start"}. Knobs:
{"op":"set","overlay_reply":"ok"|"silent"|"garbage"|"not_ok"|"long"|"json_ok"} shapes every reply
("long": 5000 bytes without a newline; "json_ok": {"ok":true}); "overlay_reply_delay_ms": N
answers late; "overlay_drop": N closes the connection instead of answering the next N lines.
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
                delay_ms = int(device.local.get("overlay_reply_delay_ms", 0))
                drop = int(device.local.get("overlay_drop", 0))
                if drop > 0:
                    device.local["overlay_drop"] = drop - 1
                    if command:
                        device.overlay_commands.insert(0, command)
            if drop > 0:
                stream.close()
                return
            if delay_ms > 0 and stream.closed.wait(delay_ms / 1000.0):
                return
            if mode == "silent":
                continue
            if mode == "garbage":
                reply = b"OK?? not json\n"
            elif mode == "not_ok":
                reply = b'{"ok":false}\n'
            elif mode == "long":
                reply = b"{" + b" " * 4999
            elif mode == "json_ok" and not command:
                reply = b'{"ok":true}\n'
            elif command:
                reply = (json.dumps({"ok": True, "command": command}) + "\n").encode()
            else:
                reply = b"OK\n"
            if not stream.write(reply):
                return
    stream.close()

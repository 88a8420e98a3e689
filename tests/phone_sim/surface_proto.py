"""The compositor's layer dump in protocol-buffer form (`dumpsys SurfaceFlinger --proto`) and the
scene both dumps describe.

The scene is driven by the device's local settings (`{"op":"set", ...}` on the control channel):
  render_scale   size of the app's SurfaceView buffer relative to the screen (default 0.75)
  render_scales  a list of scales used in turn, one per compositor dump (a game that changes
                 its resolution between observations)
  sf_crop        [l, t, r, b] source crop of the SurfaceView (default: its whole buffer)
  sf_transform   composition transform code of the SurfaceView (0 none, 4 = 90°, 3 = 180°, 7 = 270°)
  sf_ambiguous   true: two SurfaceViews of the app with the same rank
  sf_proto       "snapshot" (default), "trace" (with the LYRTRACE magic), "bare" (a layer list),
                 "missing" (prints nothing) or "corrupt" (bytes that are no layer dump)
"""


def _varint(v):
    v &= (1 << 64) - 1
    out = bytearray()
    while v >= 0x80:
        out.append((v & 0x7F) | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def _key(field, wire):
    return _varint((field << 3) | wire)


def _vi(field, v):
    return _key(field, 0) + _varint(v)


def _ld(field, data):
    return _key(field, 2) + _varint(len(data)) + data


def _f32(field, v):
    import struct
    return _key(field, 5) + struct.pack("<f", v)


def _f64_raw(field, eight):
    return _key(field, 1) + eight


def _rect(l, t, r, b):
    return _vi(1, l) + _vi(2, t) + _vi(3, r) + _vi(4, b)


def _float_rect(l, t, r, b):
    return _f32(1, l) + _f32(2, t) + _f32(3, r) + _f32(4, b)


def next_scale(dev):
    """The render scale of this dump: the next of render_scales, else render_scale."""
    scales = dev.get_setting_local("render_scales", None)
    if scales:
        with dev.lock:
            n = dev.local.get("_sf_dumps", 0)
            dev.local["_sf_dumps"] = n + 1
        return float(scales[n % len(scales)])
    return float(dev.get_setting_local("render_scale", 0.75))


def scene(dev, scale):
    """The layers on screen: (id, name, buffer (w, h) or None, crop, frame, transform, parent)."""
    w, h = (int(v) for v in dev.resolution().split("x"))
    bw, bh = int(round(w * scale)), int(round(h * scale))
    crop = dev.get_setting_local("sf_crop", None) or [0, 0, bw, bh]
    transform = int(dev.get_setting_local("sf_transform", 0))
    layers = []
    app = dev.app_layers()
    if app:
        layers.append((4817, app[1], None, None, None, None, None))
        layers.append((4821, app[0], (bw, bh), crop, [0, 0, w, h], transform, 4817))
        if dev.get_setting_local("sf_ambiguous", False):
            layers.append((4822, app[0].replace("#4821", "#4822"), (bw, bh), crop, [0, 0, w, h], transform, 4817))
    layers.append((12, "com.android.systemui.ImageWallpaper#12", (w, h), [0, 0, w, h], [0, 0, w, h], 0, None))
    layers.append((74, "StatusBar#74", (w, 96), [0, 0, w, 96], [0, 0, w, 96], 0, None))
    return layers


def layer_proto(dev, layer, frame_number):
    lid, name, buf, crop, frame, transform, parent = layer
    out = _vi(1, lid) + _ld(2, name.encode())
    out += _ld(7, _ld(2, _rect(0, 0, 10, 10)))  # visible
    out += _vi(9, 0)  # layer stack of the built-in display
    if parent is not None:
        out += _vi(25, parent)
    if buf:
        out += _ld(27, _vi(1, buf[0]) + _vi(2, buf[1]) + _vi(3, buf[0] + 16) + _vi(4, 1))
    if frame:
        out += _ld(30, _rect(*frame))
    if crop:
        out += _ld(31, _float_rect(*(float(c) for c in crop)))
    if transform is not None:
        out += _vi(32, transform)
    out += _vi(37, frame_number)
    pkg = dev.foreground
    if pkg and pkg in name:
        out += _vi(53, dev.uid_of(pkg))
    return out


def snapshot_proto(dev, scale, elapsed_ns):
    w, h = (int(v) for v in dev.resolution().split("x"))
    frame = dev.frame_clock.frame_count()
    layers = b"".join(_ld(1, layer_proto(dev, l, frame)) for l in scene(dev, scale))
    display = _vi(1, 4619827259835644672) + _ld(2, b"Built-in Screen") + _vi(3, 0) + _ld(4, _vi(1, w) + _vi(2, h))
    return _f64_raw(1, int(elapsed_ns).to_bytes(8, "little")) + _ld(3, layers) + _vi(5, 0) + _ld(7, display)


def proto_dump(dev, elapsed_ns):
    kind = dev.get_setting_local("sf_proto", "snapshot")
    if kind == "missing":
        return b""
    if kind == "corrupt":
        return b"\x0b\x0c\xff\xff\xff"  # a group wire type: no layer dump
    scale = next_scale(dev)
    snap = snapshot_proto(dev, scale, elapsed_ns)
    if kind == "trace":
        return _f64_raw(1, b"LYRTRACE") + _ld(2, snap)
    if kind == "bare":
        frame = dev.frame_clock.frame_count()
        return b"".join(_ld(1, layer_proto(dev, l, frame)) for l in scene(dev, scale))
    return snap
